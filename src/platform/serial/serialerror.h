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

// What happened to the line, in the program's own French, from the system's
// error number: for the lines the program adds (the headless run's, the
// outage's), never for the message boxes, which keep the text above.
enum class LineStep { Opening, InUse };
QString lineErrorText(int error, LineStep step);
