#include "app/acquisitionstate.h"
#include "app/form1.h"

void TForm1::ComPort1RxChar(QObject *, int) {}
