#pragma once
// Failures raised by handlers and the platform layer. They carry a
// user-facing message and are caught by the handler guard, never by Qt.
#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) { }
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
