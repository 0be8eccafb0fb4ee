#pragma once
// The alarm's limits, changed while the program runs: high and low (°C; an
// empty field is no limit), hysteresis (°C), delay and the time without a
// reading (s). Numbers are typed and shown with the region's decimal
// separator, a point taken too. "OK" hands the limits as a whole to `apply`;
// a refusal, or a field that cannot be read, is shown in the dialog, which
// stays open with nothing applied.
#include "live/alarm.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;

class AlarmDialog : public QDialog {
    Q_OBJECT
public:
    // `apply` takes the limits (an empty answer) or says why not (French).
    using Apply = std::function<QString(const AlarmLimits &)>;

    AlarmDialog(const AlarmLimits &current, QChar decimalSeparator, Apply apply, QWidget *parent = nullptr);

    void accept() override;

private:
    // The limits the fields say, or why they cannot be read.
    std::variant<AlarmLimits, QString> entered() const;
    void refuse(const QString &why);

    QChar separator_;
    Apply apply_;
    QLineEdit *highEdit_ = nullptr, *lowEdit_ = nullptr, *hysteresisEdit_ = nullptr, *delayEdit_ = nullptr,
              *noDataEdit_ = nullptr;
    QLabel *refusal_ = nullptr;
};
