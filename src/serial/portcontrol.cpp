#include "app/acquisitionstate.h"
#include "app/form1.h"

void TForm1::Button6Click(QObject *) {}
void TForm1::Button7Click(QObject *) {}
void TForm1::Button8Click(QObject *) {}
void TForm1::Timer2Timer(QObject *) {}
