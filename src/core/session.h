#pragma once
// One measuring session, whatever shows it: the instrument link, the running
// mean, the sweep and the recorder, wired so that a reply travels link →
// mean → sweep and recorder, and each sampling tick of the sweep gives the
// recorder its chance to write the second's record.
//
// It owns the start-up sequence (the line opened or waited for, the scale
// validated and applied, the recording started), names the state it is in,
// and decides what is remembered between runs. The window and the headless
// run are two views of it: they call its operations and follow its signals;
// the parts are theirs to read, never to drive.
#include "core/instrumentlink.h"
#include "core/recorder.h"
#include "core/runningmean.h"
#include "core/settingsstore.h"
#include "core/sweep.h"
#include "platform/text/regional.h"

#include <QObject>
#include <optional>

enum class SessionState {
    Idle,                 // the line is closed
    WaitingForInstrument, // started, but no instrument at the port: not there yet, or gone
    Acquiring,            // the requests run, readings come
    Recording,            // acquiring, and each second's record written
    RecordingWithoutInstrument, // recording across an outage: the file stays open, nothing is written
};

inline bool isStarted(SessionState s) { return s != SessionState::Idle; }
inline bool isRecording(SessionState s)
{
    return s == SessionState::Recording || s == SessionState::RecordingWithoutInstrument;
}
inline bool instrumentAnswers(SessionState s)
{
    return s == SessionState::Acquiring || s == SessionState::Recording;
}

class Session : public QObject {
    Q_OBJECT
public:
    // Whether the session writes what it remembers back to the settings
    // file. An unattended run reads them but changes nothing the user's
    // window will find.
    enum class Remembering { ReadAndWrite, ReadOnly };
    // How start() treats a port with no device behind it yet.
    enum class Start { OpenNow, OpenOrWait };

    explicit Session(QObject *parent = nullptr);
    // Ends a recording still running: every record written is whole.
    ~Session() override;

    SessionState state() const { return state_; }

    // What was remembered, as the session takes it: the line's settings and
    // the scale (validated as a whole; a refused one leaves the start
    // values, and is returned). Settings come from `store`, written back
    // through it when `remembering` allows.
    struct Restored {
        RememberedSettings remembered;
        bool scaleRefused = false;
    };
    Restored restore(const SettingsStore &store, Remembering remembering);
    const SettingsStore &settingsStore() const { return store_; }
    // The folder of the last recording of an earlier run, as restored
    // (empty when none): where the save dialog opens first.
    const QString &rememberedSaveFolder() const { return rememberedSaveFolder_; }

    // The instrument's profile: what is sent, how replies are read, how many
    // readings the mean covers. The bench's own instrument until set; set
    // while the line is closed. chooseProfile() also remembers it (by name,
    // or by file) when the session writes what it remembers.
    void setProfile(const InstrumentProfile &profile);
    void chooseProfile(const InstrumentProfile &profile);
    const InstrumentProfile &profile() const { return link_->profile(); }
    // How long the instrument may be silent before it counts as away: 3 s,
    // or three of its periods for a slow one.
    int silenceMs() const;

    const LineSettings &lineSettings() const { return link_->settings(); }
    void setLineSettings(const LineSettings &settings);
    // The command line's port wins over the remembered one.
    void setPort(const QString &port);
    // Where the system's serial devices come from (tests give their own).
    void setDeviceEnumeration(DeviceEnumeration enumeration);
    // How the recorder's records reach the storage (fdatasync unless given;
    // tests make the storage slow through it).
    void setSyncFunction(LogSync::SyncFunction sync);

    // The region the session's texts follow: the records' date, time and
    // temperature, the typed scale's numbers, and what the views show. The
    // plain C forms until set (the program sets the user's at start and on
    // a locale change; tests set theirs).
    void setRegion(const RegionalSettings &region);
    const RegionalSettings &region() const { return region_; }

    // Opens the line, or with OpenOrWait waits for an absent instrument and
    // goes on by itself once it arrives; the sweep goes back to the left
    // edge and waits for a scale. Throws SerialLineError, and then changes
    // nothing.
    void start(Start how);
    // Closes the line, stops the sweep and ends a recording. Throws
    // SerialLineError, and then changes nothing.
    void stop();

    // Stops the sweep and validates `entry`, read in the session's region,
    // against the scale in force. No sampling tick sees the scale until
    // applyScale() is called with the validation's result.
    ScaleValidation checkScale(const ScaleEntry &entry);
    // Takes a validated scale (remembered when accepted) and starts the
    // sweep on it; the chart starts anew.
    void applyScale(const ScaleValidation &validation);
    const Scale &scale() const { return scale_; }

    // Starts recording into `path`; on failure nothing is recording and the
    // failed start's outcome says why. `chosen`: the user picked the file, and its folder
    // is where the next choice starts.
    std::optional<LogStart> startRecording(const QString &path, bool chosen = false);
    void stopRecording();

    // The sequence of an unattended start, the same for every view: the
    // line opened or waited for, the scale in force applied, the recording
    // started. Throws SerialLineError for a line that cannot be opened.
    std::optional<LogStart> startRecordingAtStart(const QString &path);

    // The parts, to read.
    const InstrumentLink &link() const { return *link_; }
    const RunningMean &mean() const { return *mean_; }
    const Sweep &sweep() const { return *sweep_; }
    const Recorder &recorder() const { return *recorder_; }

signals:
    void stateChanged(SessionState state);
    // From the parts, for the views and the consumers.
    void meanChanged(double mean, bool complete);
    void replyRefused(const QByteArray &reply);
    void replyRefusedBecause(const QByteArray &reply, const QString &why);
    void replyMissing();
    void profileChanged(const InstrumentProfile &profile);
    void lineFailed(const QString &message, int error);
    void lineLost();
    void lineBack(const QString &path);
    void openChanged(bool open);
    void transmitting(bool busy);
    void receiving(bool busy);
    void rewound();
    void stepped(const SweepStep &step);
    void recordingStoppedOnError(const RecordingStop &stop);
    void recordWritten();

private:
    void updateState();

    InstrumentLink *link_;
    RunningMean *mean_;
    Sweep *sweep_;
    Recorder *recorder_;
    Scale scale_;
    RegionalSettings region_;
    SettingsStore store_;
    Remembering remembering_ = Remembering::ReadOnly;
    QString rememberedSaveFolder_;
    bool lineRemembered_ = false;
    SessionState state_ = SessionState::Idle;
    // While stop() closes its parts one by one: their steps are no states.
    bool stopping_ = false;
};
