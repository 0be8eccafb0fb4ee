#pragma once
#include "platform/system/exceptions.h"

// A failure of the serial line: "<fixed English text> (win error code: N)",
// N being the system's error number (errno). The wording is the one users of
// the instrument's older software know and search for; the number is ours.
class SerialLineError : public Exception {
public:
    SerialLineError(const QString &text, int errorCode);
    int errorCode() const noexcept { return code_; }

private:
    int code_;
};
