#pragma once
// The serial line's settings dialog: six drop-down lists in a frame, the
// instrument's profile below them, "OK" (default) and "Cancel". Built anew
// for each use.
#include "core/instrumentprofile.h"
#include "platform/serial/serialline.h"

#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;

class LineSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Opens on `current` (the user's own line settings) and `profile` (the
    // instrument's, whose line settings show in place of the user's).
    LineSettingsDialog(const LineSettings &current, const InstrumentProfile &profile = InstrumentProfile(),
                       QWidget *parent = nullptr);

    // The six choices as one change; the rest of `current` carried over.
    // Settings a profile gives are shown, not chosen: the user's own stay
    // here, in force again for an instrument that does not give them.
    LineSettings chosenSettings() const;
    // The profile the user picked in the dialog, read when it was picked;
    // nothing when the instrument list was left alone.
    const std::optional<InstrumentProfile> &chosenProfile() const { return picked_; }

    // The serial ports the system reports, sorted by name.
    static QStringList systemPortNames();
    // A device path of the length the port field shows whole (a USB
    // adapter's name under /dev/serial/by-id/).
    static const char *const kLongestUsualPort;

protected:
    void changeEvent(QEvent *e) override;

private:
    void fillInstruments(const InstrumentProfile &profile);
    // The instrument list's entry `index` picked: its profile read, or the
    // file dialog for another file; a profile that cannot be read is
    // refused with its message and the list goes back.
    void pickInstrument(int index);
    void showProfile(const InstrumentProfile &profile);
    void selectInstrumentEntry(const InstrumentProfile &profile);
    void followPort();
    void fitPortField();

    QComboBox *portCombo, *baudRateCombo, *dataBitsCombo, *stopBitsCombo, *parityCombo, *flowControlCombo;
    QComboBox *instrumentCombo;
    LineSettings base_;
    InstrumentProfile shown_;
    std::optional<InstrumentProfile> picked_;
    int shownIndex_ = 0; // the instrument list's entry for shown_

    // The five line settings a profile can give: the list, what the profile
    // says, and the user's own choice while the profile's is shown.
    struct LineField {
        QComboBox *combo = nullptr;
        std::optional<QString> InstrumentProfile::*given = nullptr;
        QString LineSettings::*setting = nullptr;
        bool showsProfile = false;
        QString own;
    };
    LineField fields_[5];
};
