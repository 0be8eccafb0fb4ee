#include "app/acquisitionstate.h"
#include "app/form1.h"

void TForm1::ButtonSauvegardeClick(QObject *) {}
void TForm1::recordStep() {}
