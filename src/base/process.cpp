// The parts of the process runner that are the same on every system.
#include "base/process.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace base::detail {

void CappedBuffer::write(std::span<const char> bytes) {
  std::size_t room = limit_ > data_.size() ? limit_ - data_.size() : 0;
  if (bytes.size() <= room) {
    data_.append(bytes.data(), bytes.size());
    return;
  }
  data_.append(bytes.data(), room);
  truncated_ = true;
}

namespace {

std::string_view envName(std::string_view entry) {
  // Windows keeps per-drive folders as "=C:=C:\dir": a leading '=' belongs to the name.
  std::size_t eq = entry.find('=', entry.empty() ? 0 : 1);
  return entry.substr(0, eq);
}

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<std::string> mergeEnvironment(std::vector<std::string> env, const std::vector<std::string>& add,
                                          bool ignoreCase) {
  env.insert(env.end(), add.begin(), add.end());
  std::vector<std::string> out;
  out.reserve(env.size());
  for (std::string& entry : env) {
    std::string_view name = envName(entry);
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const std::string& kept) { return sameName(envName(kept), name, ignoreCase); });
    if (same == out.end()) {
      out.push_back(std::move(entry));
    } else {
      *same = std::move(entry);
    }
  }
  return out;
}

namespace {

// One argument as the C runtime's parser reads it back: quotes only when needed, and inside
// quotes a run of backslashes is doubled exactly when a quote (escaped or closing) follows it.
void appendArgument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

Result<std::string> windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The program name is read by other rules: quotes delimit it and nothing escapes.
  if (program.find('"') != std::string_view::npos) {
    return Error(errNotStarted, std::string("exec: program name holds a double quote: ") + std::string(program));
  }
  // CreateProcessW reads the line up to its first NUL: an argument holding one would silently
  // cut the command short, so it is refused as Linux's exec refuses it.
  auto hasNul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (hasNul(program) || std::any_of(args.begin(), args.end(), [&](const std::string& a) { return hasNul(a); })) {
    return Error(errNotStarted, "fork/exec " + std::string(program) + ": invalid argument");
  }
  std::string line;
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (const std::string& arg : args) {
    line += ' ';
    appendArgument(line, arg);
  }
  return line;
}

std::string exitStatusText(long long code) { return "exit status " + std::to_string(code); }

void finishResult(ProcessResult& r, const Ctx& ctx, bool killed, Ending natural, int exitCode,
                  std::string statusError) {
  if (killed) {
    Error cause = ctx->err();
    r.ending = cause.is(errDeadlineExceeded) ? Ending::timedOut : Ending::canceled;
    r.exitCode = -1;
    // A child that managed a clean exit while the kill was on its way reports the context's end.
    r.error = statusError.empty() ? cause : Error::wrapText(std::move(statusError), cause);
    return;
  }
  r.ending = natural;
  r.exitCode = exitCode;
  r.error = statusError.empty() ? Error() : Error(std::move(statusError));
}

}  // namespace base::detail

namespace base {

ProcessResult runProcess(const Ctx& parent, const Command& cmd) {
  Ctx ctx = parent;
  Cancel release;
  if (cmd.timeLimit > Duration::zero()) {
    std::tie(ctx, release) =
        Context::withTimeout(parent, cmd.clock ? *cmd.clock : systemClock(), cmd.timeLimit);
  }
  struct Release {
    Cancel& c;
    ~Release() {
      if (c) c();
    }
  } releaseOnReturn{release};

  ProcessResult r;
  if (ctx->done()) {
    r.ending = ctx->err().is(errDeadlineExceeded) ? Ending::timedOut : Ending::canceled;
    r.error = ctx->err();
    return r;
  }
  detail::CappedBuffer out(cmd.outLimit);
  detail::CappedBuffer err(cmd.errLimit);
  auto end = detail::spawnAndWait(ctx, cmd, out, err);
  if (!end.ok()) {
    r.error = end.error();
    return r;
  }
  r.out = std::move(out.data());
  r.err = std::move(err.data());
  r.outTruncated = out.truncated();
  r.errTruncated = err.truncated();
  detail::finishResult(r, ctx, end->killed, end->natural, end->exitCode, std::move(end->status));
  return r;
}

}  // namespace base
