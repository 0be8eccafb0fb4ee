// Works the real program's window from inside, for the tests that run the
// built program: Qt loads it as an input plugin when the environment says
//   QT_PLUGIN_PATH=<its folder>  QT_QPA_GENERIC_PLUGINS=orvalledrive:<steps>
// and it presses the controls by their names as a user would, reporting each
// stage on stdout, one line each, for the test to wait on. Nothing of the
// program is changed or linked in: only its widgets are looked up.
//
// Steps: "open" opens the port given with --port and presses "Valider";
// "dialog" then presses "Sauvegarde" and leaves the save dialog open;
// "record=<path>" records into that file; "shown" only says when the window
// is shown. Lines: "port open", "sampling", "dialog open", "recording",
// "window shown", and "box: <title>: <text>" for any message box (which is
// left for the test to judge; the plugin never closes one).
#include "savedialogdriver.h"

#include <QApplication>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

class Driver : public QObject {
public:
    explicit Driver(const QString &steps)
    {
        if (steps.startsWith(QLatin1String("record=")))
            recordPath_ = steps.mid(7);
        else if (steps == QLatin1String("shown"))
            stage_ = Shown;
        else
            holdDialog_ = steps == QLatin1String("dialog");
        wantDialog_ = holdDialog_ || !recordPath_.isEmpty();
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(20);
    }

private:
    enum Stage { Shown, Opening, WaitOpen, Validating, WaitSampling, Saving, WaitRecording, Done };

    template <class T> T *find(const char *name) const
    {
        return form_ ? form_->findChild<T *>(QLatin1String(name)) : nullptr;
    }

    void poll()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (box != lastBox_)
                say(QStringLiteral("box: %1: %2").arg(box->windowTitle(), box->text()));
            lastBox_ = box;
            return;
        }
        if (!form_) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("mainWindow") && w->isVisible())
                    form_ = w;
            if (!form_)
                return;
        }
        if (stage_ == Shown) {
            say(QStringLiteral("window shown"));
            stage_ = Done;
            timer_.stop();
            return;
        }
        auto *open = find<QPushButton>("openPortButton");
        auto *close = find<QPushButton>("closePortButton");
        auto *valider = find<QPushButton>("validateButton");
        auto *save = find<QPushButton>("saveButton");
        // The session runs under the window, or beside it under the application.
        auto *sampling = find<QTimer>("samplingTimer");
        if (!sampling)
            sampling = qApp->findChild<QTimer *>(QStringLiteral("samplingTimer"));
        if (!open || !close || !valider || !save || !sampling)
            return;
        switch (stage_) {
        case Opening:
            if (open->isEnabled()) {
                stage_ = WaitOpen;
                open->click();
            }
            break;
        case WaitOpen:
            if (close->isEnabled()) {
                say(QStringLiteral("port open"));
                stage_ = Validating;
            }
            break;
        case Validating:
            if (valider->isEnabled()) {
                stage_ = WaitSampling;
                valider->click();
            }
            break;
        case WaitSampling:
            if (sampling->isActive()) {
                say(QStringLiteral("sampling"));
                stage_ = wantDialog_ ? Saving : Done;
            }
            break;
        case Saving:
            if (save->isEnabled()) {
                stage_ = WaitRecording;
                dialog_ = std::make_unique<SaveDialogDriver>(recordPath_);
                if (holdDialog_)
                    dialog_->holdWhile = [] { return true; };
                // The click runs the modal dialog: from the event loop, not from here.
                QTimer::singleShot(0, save, &QPushButton::click);
            }
            break;
        case WaitRecording:
            if (dialog_->seen() && !dialogSaid_) {
                dialogSaid_ = true;
                say(QStringLiteral("dialog open"));
            }
            if (!holdDialog_ && dialog_->done() && !save->isEnabled()) {
                say(QStringLiteral("recording"));
                stage_ = Done;
            }
            break;
        case Shown:
        case Done: timer_.stop(); break;
        }
    }

    QTimer timer_;
    QPointer<QWidget> form_;
    QMessageBox *lastBox_ = nullptr;
    QString recordPath_;
    bool holdDialog_ = false;
    bool wantDialog_ = false;
    bool dialogSaid_ = false;
    Stage stage_ = Opening;
    std::unique_ptr<SaveDialogDriver> dialog_;
};

} // namespace

class OrvalleDrivePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "orvalledrive.json")
public:
    QObject *create(const QString &key, const QString &parameters) override
    {
        if (key.compare(QLatin1String("orvalledrive"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new Driver(parameters);
    }
};

#include "orvalledrive.moc"
