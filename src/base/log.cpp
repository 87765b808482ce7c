#include "base/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace base {

namespace {
std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}
LogSink& sinkLocked() {
  static LogSink sink;
  return sink;
}
// Appends `text` with its control characters escaped.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F in UTF-8: C1 controls, which some terminals obey (U+009B starts a sequence).
      const auto c1 = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(logMutex());
  LogSink old = std::move(sinkLocked());
  sinkLocked() = std::move(sink);
  return old;
}

void logLine(std::string_view text) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line = stamp;
  line.reserve(line.size() + text.size() + 1);
  appendEscaped(line, text);
  line += '\n';
  std::lock_guard lock(logMutex());
  if (sinkLocked()) {
    sinkLocked()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace base
