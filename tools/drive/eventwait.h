#pragma once
// Runs the event loop until a condition holds: for tests, benchmarks and
// tools that drive the window as a user would.
#include <functional>

// Returns false if timeoutMs passes first.
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 5000);
