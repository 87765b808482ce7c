/*
 * Stamps a line with the local time and hands it to the installed sink, or to standard error when
 * none is set. One mutex guards both the sink and the output, so lines from several threads do not
 * mix.
 */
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
  std::string line = stamp;
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(logMutex());
  // The sink runs with the mutex held, so it must not call logLine or setLogSink itself.
  if (sinkLocked()) {
    sinkLocked()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace base
