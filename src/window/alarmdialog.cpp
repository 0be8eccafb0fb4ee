/*
 * Edits the alarm limits in a form and hands them over as one complete set. The constructor turns
 * the current limits into text. On OK, accept() has entered() parse the fields, checks the result,
 * then calls the stored callback, in that order. A reason returned by any of these steps goes to
 * refuse(), which shows it under the fields and leaves the dialog open for correction.
 */
#include "window/alarmdialog.h"

#include "platform/text/regional.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A number as short as it can be written: 30, 30,5, 2,25 (a millisecond is
// the finest a duration is kept to).
QString shortNumber(double value, QChar separator)
{
    QString text = formatFixed(value, 3, separator);
    // Three decimals are requested, so the separator stops this loop before it reaches the integer
    // digits: 100,000 becomes "100,", not "1".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    // With every decimal gone the separator is left at the end: "30," becomes "30", while "30,5"
    // is kept.
    if (text.endsWith(separator))
        text.chop(1);
    return text;
}
} // namespace

AlarmDialog::AlarmDialog(const AlarmLimits &current, QChar decimalSeparator, Apply apply, QWidget *parent)
    : QDialog(parent), separator_(decimalSeparator), apply_(std::move(apply))
{
    setObjectName(QStringLiteral("alarmDialog"));
    setWindowTitle(QStringLiteral("Alarmes"));

    // Created without a parent; addLayout() below gives it to the dialog's layout, which then owns
    // it.
    auto *form = new QFormLayout;
    const auto field = [&](const char *name, const QString &caption, const QString &text) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QLatin1String(name));
        // entered() and accept() read this name back to identify the field in their messages, so
        // changing a caption changes those too.
        edit->setAccessibleName(caption);
        form->addRow(caption, edit); // the label is the edit's buddy
        return edit;
    };
    // An absent limit becomes an empty field, which entered() reads back as absent.
    const auto optional = [&](const std::optional<double> &v) { return v ? shortNumber(*v, separator_) : QString(); };
    highEdit_ = field("highEdit", QStringLiteral("Haute (°C)"), optional(current.high));
    lowEdit_ = field("lowEdit", QStringLiteral("Basse (°C)"), optional(current.low));
    hysteresisEdit_ =
        field("hysteresisEdit", QStringLiteral("Hystérésis (°C)"), shortNumber(current.hysteresis, separator_));
    // Dividing by 1000.0 keeps the fraction: 2250 ms shows as 2,25, where integer division would
    // give 2.
    delayEdit_ = field("delayEdit", QStringLiteral("Délai (s)"), shortNumber(current.delayMs / 1000.0, separator_));
    noDataEdit_ =
        field("noDataEdit", QStringLiteral("Sans mesure (s)"), shortNumber(current.noDataMs / 1000.0, separator_));
    highEdit_->setToolTip(QStringLiteral("Vide : pas de seuil haut"));
    lowEdit_->setToolTip(QStringLiteral("Vide : pas de seuil bas"));

    // Where a refusal is said: in the dialog, never in a box over it.
    refusal_ = new QLabel(this);
    refusal_->setObjectName(QStringLiteral("refusalLabel"));
    refusal_->setWordWrap(true);
    QPalette p = refusal_->palette();
    p.setColor(QPalette::WindowText, QColor(192, 0, 0));
    refusal_->setPalette(p);
    // Takes no room in the layout until refuse() shows it.
    refusal_->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    connect(buttons, &QDialogButtonBox::accepted, this, &AlarmDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AlarmDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(refusal_);
    layout->addWidget(buttons);
}

std::variant<AlarmLimits, QString> AlarmDialog::entered() const
{
    // Filled field by field through the pointers in the tables below; an early return drops it, so
    // a partly read set never leaves this method.
    AlarmLimits limits;
    const struct {
        QLineEdit *edit;
        std::optional<double> *limit;
    } limitFields[] = {{highEdit_, &limits.high}, {lowEdit_, &limits.low}};
    for (const auto &f : limitFields) {
        if (f.edit->text().trimmed().isEmpty())
            continue; // no such limit
        const auto v = parseCelsius(f.edit->text(), f.edit->accessibleName().toUtf8().constData());
        if (const QString *why = std::get_if<QString>(&v))
            return *why;
        *f.limit = std::get<double>(v);
    }
    // Unlike the two thresholds, hysteresis and the durations have no empty case: a blank field
    // goes to the parser like any other text.
    const auto hysteresis = parseCelsius(hysteresisEdit_->text(), hysteresisEdit_->accessibleName().toUtf8().constData());
    if (const QString *why = std::get_if<QString>(&hysteresis))
        return *why;
    limits.hysteresis = std::get<double>(hysteresis);
    const struct {
        QLineEdit *edit;
        int *ms;
    } durationFields[] = {{delayEdit_, &limits.delayMs}, {noDataEdit_, &limits.noDataMs}};
    for (const auto &f : durationFields) {
        const auto v = parseSeconds(f.edit->text(), f.edit->accessibleName().toUtf8().constData());
        if (const QString *why = std::get_if<QString>(&v))
            return *why;
        *f.ms = std::get<int>(v);
    }
    return limits;
}

void AlarmDialog::accept()
{
    const auto limits = entered();
    if (const QString *why = std::get_if<QString>(&limits)) {
        refuse(*why);
        return;
    }
    // Judged here first, so a refusal names this dialog's fields rather
    // than the command line's options.
    const AlarmLimitNames fields{highEdit_->accessibleName(),       lowEdit_->accessibleName(),
                                 hysteresisEdit_->accessibleName(), delayEdit_->accessibleName(),
                                 noDataEdit_->accessibleName(),     false};
    if (std::get<AlarmLimits>(limits).any())
        if (const QString why = checkAlarmLimits(std::get<AlarmLimits>(limits), fields); !why.isEmpty()) {
            refuse(why);
            return;
        }
    // The limits are handed over by this call itself, before the dialog closes; the callback must
    // be callable, as an empty std::function would throw.
    if (const QString why = apply_(std::get<AlarmLimits>(limits)); !why.isEmpty()) {
        refuse(why);
        return;
    }
    QDialog::accept();
}

void AlarmDialog::refuse(const QString &why)
{
    // A sentence of the window, capitalised as its boxes' messages are.
    QString sentence = why;
    // An empty string has no first character to read.
    if (!sentence.isEmpty())
        sentence[0] = sentence.at(0).toUpper();
    refusal_->setText(sentence);
    refusal_->show();
}
