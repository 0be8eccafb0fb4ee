#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/serial/comport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

void TForm1::Button6Click(QObject *) { ComPort1->ShowSetupDialog(this); }

void TForm1::Button7Click(QObject *)
{
    ComPort1->setConnected(true); // a failure leaves everything as it was
    resetReplies();               // nothing of a reply from before carries over
    Button7->setEnabled(false);
    Button8->setEnabled(true);
    Button6->setEnabled(false);
    ButtonSauvegarde->setEnabled(true);
    acq.logging = false;
    GroupBox1->setEnabled(true);
    paintGrid(GridArea::Full);
    acq.sweepX = 0;
}

void TForm1::Button8Click(QObject *)
{
    ComPort1->setConnected(false); // a failure leaves everything as it was
    resetReplies();
    Button7->setEnabled(true);
    Button8->setEnabled(false);
    Button6->setEnabled(true);
    Timer3->stop();
    GroupBox1->setEnabled(false);
    ButtonSauvegarde->setEnabled(false);
    if (acq.logging)
        closeLogFile(); // clears logging
}

void TForm1::Timer2Timer(QObject *)
{
    if (ComPort1->Connected())
        ComPort1->Write(&acq.requestByte, 1);
}
