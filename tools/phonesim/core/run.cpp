/*
 * Picks the scripted rule for a call and carries it out, and supplies the stream output used when
 * a call writes to the process itself. takeRule scans the session's configured rules in order and
 * counts a use; applyRule then acts on the chosen rule and tells the caller whether the real
 * command still has to run.
 */
#include "run.hpp"

#include <cstdio>

namespace phonesim {

void StdIo::out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void StdIo::err(std::string_view s) {
  std::fflush(stdout);  // keep the two streams in the order written when they share a pipe
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}
void StdIo::flush() {
  std::fflush(stdout);
  std::fflush(stderr);
}
void StdIo::hang() {
  flush();
  os::hangForever();
}

const Rule* takeRule(Session& s, const std::vector<std::string>& words, const std::string& serial) {
  const auto& rules = s.config().rules;
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    if (!r.serial.empty() && r.serial != serial) continue;
    // A rule's patterns cover only the leading words: two patterns match a five-word call whose
    // first two words fit, and a rule without patterns matches every call.
    if (r.args.size() > words.size()) continue;
    bool match = true;
    for (size_t k = 0; k < r.args.size() && match; ++k) match = globMatch(r.args[k], words[k]);
    if (!match) continue;
    // Uses are counted by position in the rule list, so reordering rules shifts their counts.
    std::string key = "rule " + std::to_string(i);
    if (r.times && s.used(key) >= *r.times) continue;
    s.use(key);
    return &r;
  }
  return nullptr;
}

std::optional<int> applyRule(Session& s, Io& io, const Rule& rule, const std::string& serial) {
  // Copy first: pausing reloads the description the rule lives in.
  Rule r = rule;
  if (r.delayMs > 0) {
    io.flush();
    s.pause(r.delayMs);
  }
  if (r.unplug && !serial.empty()) s.unplug(serial);
  if (r.hang) {
    if (r.out) io.out(*r.out);
    if (r.err) io.err(*r.err);
    io.flush();
    // Io::hang needs the session closed, and it never returns, so this must come before it.
    s.close();
    io.hang();
  }
  if (!r.replaces()) return std::nullopt;
  if (r.out) io.out(*r.out);
  if (r.err) io.err(*r.err);
  return r.exit.value_or(0);
}

}  // namespace phonesim
