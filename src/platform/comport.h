#pragma once
// The serial component: open/close through Connected, Write, ReadStr, the
// characters-received event and the settings dialog, over Qt SerialPort.
#include <QByteArray>
#include <QObject>
#include <QString>

class QWidget;

struct ComSettings {
    QString port = QStringLiteral("COM1");
    QString baudRate = QStringLiteral("9600"); // one of the dialog's choices
    int customBaudRate = 9600;
    QString dataBits = QStringLiteral("8");
    QString stopBits = QStringLiteral("1");
    QString parity = QStringLiteral("None");
    QString flowControl = QStringLiteral("None");
};

class TComPort : public QObject {
    Q_OBJECT
public:
    explicit TComPort(QObject *parent = nullptr);
    ~TComPort() override;

    ComSettings settings;

    bool Connected() const;
    void setConnected(bool connected); // throws EComPort
    int Write(const char *buffer, int count); // throws EComPort
    int ReadStr(QByteArray &str, int count);  // throws EComPort
    void ShowSetupDialog(QWidget *parent);    // throws EComPort

signals:
    // Raised on the GUI thread when bytes wait; never nested.
    void rxChar(int count);
};
