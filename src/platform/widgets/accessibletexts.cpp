/*
 * Applies a table of UTF-8 names and descriptions to widgets; a null text leaves that property as
 * it was.
 */
#include "platform/widgets/accessibletexts.h"

#include <QString>
#include <QWidget>

void setAccessibleTexts(std::initializer_list<AccessibleText> table)
{
    for (const AccessibleText &a : table) {
        if (a.name)
            a.control->setAccessibleName(QString::fromUtf8(a.name));
        if (a.description)
            a.control->setAccessibleDescription(QString::fromUtf8(a.description));
    }
}
