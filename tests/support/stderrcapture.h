#pragma once
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

// Everything written on standard error (the file descriptor, so Qt's own
// warnings are caught too) while it is alive.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        if (target_.open()) {
            saved_ = ::dup(STDERR_FILENO);
            ::dup2(target_.handle(), STDERR_FILENO);
        }
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // The lines written, each without its line end.
    QStringList lines()
    {
        restore();
        QFile f(target_.fileName());
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("(capture unreadable)")};
        QString text = QString::fromLocal8Bit(f.readAll());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile target_;
    int saved_ = -1;
};
