#include "app/acquisitionstate.h"
#include "app/form1.h"

#include <unistd.h>

void TForm1::ButtonSauvegardeClick(QObject *) {}
void TForm1::recordStep() {}

void TForm1::closeLogFile()
{
    if (acq.logFile != kNoFile)
        ::close(acq.logFile);
}
