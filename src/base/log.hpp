#pragma once
// The plain line logger: "2026/12/15 02:47:03 text" on standard error. Diagnostic only; the
// dealer sees the window. Never give it a secret (tokens, codes, keys).
#include <functional>
#include <string>
#include <string_view>

namespace base {

void logLine(std::string_view text);

// Replaces where lines go (tests capture them); an empty function restores standard error.
// Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);

}  // namespace base
