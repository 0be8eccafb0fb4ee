#pragma once
#include "platform/system/exceptions.h"

// Serial component failures: "<fixed English text> (win error code: N)".
class EComPort : public Exception {
public:
    EComPort(const QString &text, int errorCode);
    int errorCode() const noexcept { return code_; }

private:
    int code_;
};
