#include "app/acquisitionstate.h"
#include "app/form1.h"

void TForm1::Button1Click(QObject *)
{
}
