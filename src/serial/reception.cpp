#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/comport.h"
#include "platform/cp1252.h"
#include "platform/exceptions.h"
#include "platform/messagebox.h"
#include "platform/regional.h"

namespace {
// The mean is the sum times the reciprocal of 30, not a division.
constexpr double kReciprocal30 = 1.0 / 30.0;
} // namespace

void TForm1::ComPort1RxChar(QObject *, int Count)
{
    try {
        ComPort1->ReadStr(acq.rxText, Count);
        acq.rxText.truncate(4);
        // Shift first: a reply that does not convert still ages the history.
        for (int j = 0; j <= 28; ++j)
            acq.history[j] = acq.history[j + 1];
        // The instrument writes a decimal comma whatever this machine's region.
        const QString text = fromCp1252(acq.rxText);
        const std::optional<double> reading = parseNumber(text, QLatin1Char(','));
        if (!reading)
            throw EConvertError(QStringLiteral("'%1' n'est pas une valeur numérique correcte").arg(text));
        acq.history[29] = *reading;
        acq.temperature = 0.0;
        for (int i = 0; i <= 29; ++i)
            acq.temperature += acq.history[i];
        acq.temperature *= kReciprocal30;
    } catch (const std::exception &) {
        showMessage(this, QStringLiteral("Erreur de format de réception !"), QStringLiteral("Erreur 3"));
    }
}
