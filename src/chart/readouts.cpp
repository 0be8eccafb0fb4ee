#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/text/regional.h"

void TForm1::Timer1Timer(QObject *)
{
    Label6temp->setCaption(formatFixed(acq.temperature, 1) + QStringLiteral(" °C"));
    Label7time->setCaption(currentTimeText()); // the time first, then the date: two reads
    Label7date->setCaption(currentDateText());
}
