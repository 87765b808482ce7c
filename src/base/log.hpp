#pragma once
// The plain line logger: "2026/12/15 02:47:03 text" on standard error. Diagnostic only; the
// dealer sees the window. Never give it a secret (tokens, codes, keys).
#include <functional>
#include <string>
#include <string_view>

namespace base {

// One line. Control characters in `text` (C0, DEL and C1, a final newline aside) are written
// escaped ("\n", "\x1b", "\u009b"): much of what is logged comes from outside (the service's
// words, phone output), and none of it may start a line of its own or steer a terminal.
void logLine(std::string_view text);

// Replaces where lines go (tests capture them); an empty function restores standard error.
// Returns the previous sink.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);

}  // namespace base
