#include "platform/widgets/errordisplay.h"

#include "platform/system/exceptions.h"
#include "platform/widgets/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace {
bool g_open = false;
}

bool errorDisplayOpen() { return g_open; }

void showErrorDisplay(const QString &message)
{
    if (g_open)
        return;
    QString text = message;
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    // Behind another of the program's boxes it waits its turn.
    showOneBoxAtATime(QStringLiteral("ErrorDisplay\n") + text, [text] {
        if (g_open)
            return;
        g_open = true;
        QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setObjectName(QStringLiteral("ErrorDisplay"));
        box.exec();
        g_open = false;
    });
}

void reportEscapedFailure(const std::exception *e)
{
    try {
        if (auto *ours = dynamic_cast<const Exception *>(e))
            showErrorDisplay(ours->message());
        else if (e)
            showErrorDisplay(QString::fromLocal8Bit(e->what()));
        else
            showErrorDisplay(QStringLiteral("Erreur inattendue"));
    } catch (...) {
        // Nothing may reach Qt's event loop; a failing error box has no better place to go.
    }
}
