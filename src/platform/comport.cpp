/*
 * Presents a port that never opens: connecting throws EComPort, disconnecting does nothing, and
 * reads and writes report zero bytes.
 */
#include "platform/comport.h"

#include "platform/exceptions.h"

TComPort::TComPort(QObject *parent) : QObject(parent) {}
TComPort::~TComPort() = default;

bool TComPort::Connected() const { return false; }

void TComPort::setConnected(bool connected)
{
    if (connected)
        throw EComPort(QStringLiteral("Unable to open com port"), 2);
}

int TComPort::Write(const char *, int) { return 0; }
int TComPort::ReadStr(QByteArray &str, int) { str.clear(); return 0; }
void TComPort::ShowSetupDialog(QWidget *) {}
