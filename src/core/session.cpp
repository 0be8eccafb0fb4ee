/*
 * Connects the link, mean, sweep and recorder once, in the constructor, and passes their signals
 * on to listeners. The public calls drive the parts, and updateState() then works out one state
 * from the link and the recorder and announces it when it differs. Settings are written back only
 * under ReadAndWrite, which restore() sets, so it comes before the calls that save.
 */
#include "core/session.h"

#include <QFileInfo>
#include <QScopedValueRollback>
#include <algorithm>

Session::Session(QObject *parent)
    : QObject(parent), link_(new InstrumentLink(this)), mean_(new RunningMean(this)), sweep_(new Sweep(this)),
      recorder_(new Recorder(this))
{
    // Made first, so the mean has moved before anyone else hears of a reply.
    connect(link_, &InstrumentLink::readingTaken, mean_, &RunningMean::add);
    // age() emits no changed(), so after a refused reply the sweep and recorder keep the last mean
    // they were given.
    connect(link_, &InstrumentLink::replyRefused, mean_, &RunningMean::age);
    connect(mean_, &RunningMean::changed, sweep_, &Sweep::setTemperature);
    connect(mean_, &RunningMean::changed, recorder_, &Recorder::takeMean);
    connect(sweep_, &Sweep::sampled, recorder_, &Recorder::sample);
    // An outage of the line is a gap: the mean starts afresh, the trace too.
    connect(link_, &InstrumentLink::lineLost, mean_, &RunningMean::restart);
    connect(link_, &InstrumentLink::lineLost, sweep_, &Sweep::breakTrace);

    // What the views and consumers hear, after the parts have moved.
    connect(mean_, &RunningMean::changed, this, &Session::meanChanged);
    connect(link_, &InstrumentLink::replyRefused, this, &Session::replyRefused);
    connect(link_, &InstrumentLink::replyRefusedBecause, this, &Session::replyRefusedBecause);
    connect(link_, &InstrumentLink::replyMissing, this, &Session::replyMissing);
    connect(link_, &InstrumentLink::lineFailed, this, &Session::lineFailed);
    connect(link_, &InstrumentLink::lineLost, this, &Session::lineLost);
    connect(link_, &InstrumentLink::lineBack, this, &Session::lineBack);
    connect(link_, &InstrumentLink::transmitting, this, &Session::transmitting);
    connect(link_, &InstrumentLink::receiving, this, &Session::receiving);
    connect(sweep_, &Sweep::rewound, this, &Session::rewound);
    connect(sweep_, &Sweep::stepped, this, &Session::stepped);
    connect(recorder_, &Recorder::stoppedOnError, this, &Session::recordingStoppedOnError);
    connect(recorder_, &Recorder::recordWritten, this, &Session::recordWritten);

    connect(link_, &InstrumentLink::openChanged, this, [this](bool open) {
        // The line's settings are remembered once a port opens with them,
        // after a wait for the instrument too.
        if (open && !lineRemembered_ && remembering_ == Remembering::ReadAndWrite) {
            // The flag keeps later reopenings from writing the same settings again, until
            // setLineSettings() clears it.
            store_.saveLine(link_->settings());
            lineRemembered_ = true;
        }
        emit openChanged(open);
        updateState();
    });
    connect(link_, &InstrumentLink::lineLost, this, &Session::updateState);
    connect(recorder_, &Recorder::recordingChanged, this, &Session::updateState);
}

Session::~Session()
{
    // However the run ends, a recording ends as closing the port ends it;
    // the line closes with the link.
    recorder_->stop();
}

Session::Restored Session::restore(const SettingsStore &store, Remembering remembering)
{
    store_ = store;
    remembering_ = remembering;
    Restored r;
    r.remembered = store_.load();
    rememberedSaveFolder_ = r.remembered.saveFolder;
    if (r.remembered.line)
        setLineSettings(*r.remembered.line);
    if (r.remembered.scale) {
        // Checked against a default Scale, so a refused one leaves 8 to 40 over 60 s. The sweep
        // starts on it only with applyScale().
        const ScaleValidation v = validateScale(*r.remembered.scale, Scale{});
        r.scaleRefused = !v.accepted();
        scale_ = v.scale;
    }
    return r;
}

void Session::setProfile(const InstrumentProfile &profile)
{
    link_->setProfile(profile);
    // setLength() clears the history, so even a profile with the same length starts the mean anew.
    mean_->setLength(profile.mean);
    emit profileChanged(profile);
}

void Session::chooseProfile(const InstrumentProfile &profile)
{
    setProfile(profile);
    if (remembering_ == Remembering::ReadAndWrite)
        store_.saveOptions({{QStringLiteral("instrument"), rememberedInstrument(profile)}});
}

int Session::silenceMs() const
{
    constexpr int kSilenceMs = 3000;
    // A period of 500 ms gives 3000, one of 2000 ms gives 6000.
    return std::max(kSilenceMs, 3 * link_->profile().periodMs);
}

void Session::setLineSettings(const LineSettings &settings)
{
    link_->setSettings(settings);
    lineRemembered_ = false;
}

void Session::setPort(const QString &port)
{
    LineSettings settings = link_->settings();
    settings.port = port;
    setLineSettings(settings);
}

void Session::setDeviceEnumeration(DeviceEnumeration enumeration)
{
    link_->setDeviceEnumeration(std::move(enumeration));
}

void Session::setSyncFunction(LogSync::SyncFunction sync) { recorder_->setSyncFunction(sync); }

void Session::setRegion(const RegionalSettings &region)
{
    region_ = region;
    recorder_->setRegion(region);
}

void Session::start(Start how)
{
    // The link goes first because it may throw, and the sweep must then be as it was.
    if (how == Start::OpenOrWait)
        link_->openOrWait();
    else
        link_->open();
    sweep_->rewind();
    updateState();
}

void Session::stop()
{
    {
        // Makes updateState() return early while the parts close, so listeners get one change,
        // worked out after the block. The flag is put back on an exception too, otherwise a failed
        // close would silence later state changes.
        const QScopedValueRollback<bool> quiet(stopping_, true);
        link_->close();
        sweep_->stop();
        recorder_->stop();
    }
    updateState();
}

ScaleValidation Session::checkScale(const ScaleEntry &entry)
{
    // The sweep stays stopped even when the entry is refused, so the caller must go on to
    // applyScale() either way.
    sweep_->stop();
    return validateScale(entry, scale_, region_.decimalSeparator);
}

void Session::applyScale(const ScaleValidation &validation)
{
    if (validation.accepted() && remembering_ == Remembering::ReadAndWrite)
        store_.saveScale(validation.scale);
    // A refused validation carries the scale in force, so the sweep restarts on that and nothing
    // is saved.
    scale_ = validation.scale;
    sweep_->start(scale_);
}

std::optional<LogStart> Session::startRecording(const QString &path, bool chosen)
{
    // The folder is saved before the start is tried, so a failed recording still leaves it
    // remembered.
    if (chosen && remembering_ == Remembering::ReadAndWrite)
        store_.saveFolder(QFileInfo(path).absolutePath());
    return recorder_->start(path);
}

void Session::stopRecording() { recorder_->stop(); }

std::optional<LogStart> Session::startRecordingAtStart(const QString &path)
{
    start(Start::OpenOrWait);
    // An empty problem list counts as accepted, so the scale in force is also saved under
    // ReadAndWrite.
    applyScale(ScaleValidation{scale_, {}});
    return startRecording(path);
}

void Session::updateState()
{
    if (stopping_)
        return;
    SessionState s = SessionState::Idle;
    // A link not started means Idle, whatever the recorder does. Started but not open while
    // recording gives RecordingWithoutInstrument.
    if (link_->isStarted()) {
        const bool answers = link_->isOpen();
        if (recorder_->isRecording())
            s = answers ? SessionState::Recording : SessionState::RecordingWithoutInstrument;
        else
            s = answers ? SessionState::Acquiring : SessionState::WaitingForInstrument;
    }
    if (s == state_)
        return;
    // Stored before the signal, so a listener that asks state() gets the new one.
    state_ = s;
    emit stateChanged(s);
}
