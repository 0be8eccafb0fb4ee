/*
 * Loads Qt's own French texts and installs them on the application object, which must exist by
 * then.
 */
#include "platform/widgets/toolkittexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool useFrenchToolkitTexts()
{
    // One for the whole run, owned by the application object.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Nothing was loaded, so it is freed now, not with the application.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
