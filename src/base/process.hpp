#pragma once
// Child processes: start a program with its arguments (never through a shell), feed it standard
// input, capture what it prints, and end it when a context ends or a time limit passes; or start
// one and let it go.
//
// Contract of runProcess:
// - Blocks the calling thread until the child has exited and been reaped. Any thread may call it;
//   calls are independent and may overlap.
// - The child runs in a group of its own: on Linux a new process group, on Windows a job object.
//   When the context ends (or the time limit passes on cmd.clock) the whole group is killed, so
//   grandchildren die too, and runProcess returns as soon as the child is gone. A grandchild
//   still running when the child exits by itself is left alone (a server the child started).
// - Output is read as it comes (the child never blocks on a full pipe). Past a stream's limit the
//   bytes are read and dropped and the truncated flag is set; the cap never slows or fails the
//   child. When the child exits, what it wrote is collected and runProcess returns even if a
//   grandchild still holds the pipes open.
// - Standard input, when given, is written while the output is read, then closed. A child that
//   never reads it, or exits early, does not block the call.
// - Nothing here waits by polling: the wait wakes on the child's exit, its pipes and the context.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace base {

// The program could not be started (missing, not executable, bad argument). The error's text
// says why, in Go's words: "fork/exec /x/adb: no such file or directory".
inline const ErrorId errNotStarted{"the program could not be started"};

// Where standard error goes: its own buffer, or the same pipe as standard output so that the
// two interleave in the order the child wrote them.
enum class Output { separate, combined };
// Windows: the child's window is hidden, or shown as it asks (a windowed program such as the
// installed copy). Either way a console program gets no console window. No effect on Linux.
enum class Window { hidden, shown };

inline constexpr std::size_t noLimit = std::numeric_limits<std::size_t>::max();

struct Command {
  std::filesystem::path program;  // a path, or a bare name looked up on PATH (never the current folder)
  std::vector<std::string> args;  // UTF-8; each reaches the child as one argument, unchanged
  // The child's whole environment as "NAME=value" entries; unset means this process's own.
  std::optional<std::vector<std::string>> env;
  // Entries put over env. Where a name repeats, the last entry wins (names ignore case on Windows).
  std::vector<std::string> addEnv;
  // Written to the child's standard input, which is then closed; unset gives the null device.
  std::optional<std::string> input;
  Output output = Output::separate;
  std::size_t outLimit = noLimit;  // most bytes kept of standard output (of both when combined)
  std::size_t errLimit = noLimit;  // most bytes kept of standard error (separate only)
  Duration timeLimit = Duration::zero();  // zero: none besides the context
  Clock* clock = nullptr;                 // what times timeLimit; null means systemClock()
  Window window = Window::hidden;
};

// How the run ended.
enum class Ending {
  exited,      // the child exited by itself; exitCode holds its code
  signaled,    // the child died of a signal it was not sent by us (Linux)
  notStarted,  // it never ran; error.is(errNotStarted), or the context had already ended
  timedOut,    // killed: the context's deadline (or timeLimit) passed
  canceled,    // killed: the context was cancelled
};

struct ProcessResult {
  std::string out;  // standard output, or both streams in write order with Output::combined
  std::string err;  // standard error (empty with Output::combined)
  bool outTruncated = false;
  bool errTruncated = false;
  int exitCode = -1;  // -1 when it cannot be read: not started, killed, died of a signal
  Ending ending = Ending::notStarted;
  // Empty for exit code 0. Otherwise Go's texts: "exit status 1", "signal: segmentation fault";
  // a kill by the context reads "signal: killed" and carries the context's error
  // (errDeadlineExceeded or errCanceled) as its cause; a start failure is errNotStarted.
  Error error;
};

// Runs the command to its end (see the contract above).
[[nodiscard]] ProcessResult runProcess(const Ctx& ctx, const Command& cmd);

// Starts the command and returns without waiting. Only program, args, env, addEnv and window are
// used; standard input is the null device and the output goes where this process's goes. The
// child is not in our group and outlives us; it is reaped in the background (a thread on Linux,
// the system on Windows), never left a zombie. Returns errNotStarted when it could not start.
[[nodiscard]] Error startProcess(const Command& cmd);

// This process's environment as "NAME=value" entries. On Windows an entry that is not Unicode
// text (a lone surrogate) is left out: it could not reach a child unchanged.
[[nodiscard]] std::vector<std::string> processEnvironment();

// Building blocks shared by the implementations, exposed for their tests.
namespace detail {

// Keeps the first `limit` bytes written; later bytes are dropped and flagged.
class CappedBuffer {
 public:
  explicit CappedBuffer(std::size_t limit) : limit_(limit) {}
  void write(std::span<const char> bytes);
  [[nodiscard]] bool truncated() const { return truncated_; }
  std::string& data() { return data_; }

 private:
  std::string data_;
  std::size_t limit_;
  bool truncated_ = false;
};

// env followed by add, keeping for every name only its last entry, at the place of its first.
std::vector<std::string> mergeEnvironment(std::vector<std::string> env, const std::vector<std::string>& add,
                                          bool ignoreCase);

// The command line CreateProcessW is given so that the child's C runtime (CommandLineToArgvW
// rules) splits it back into exactly `program` and `args`. UTF-8 in and out. The program path
// cannot hold a double quote: Result carries errNotStarted then.
Result<std::string> windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// "exit status N"
std::string exitStatusText(long long code);

// How a started child ended, as its system saw it.
struct ChildEnd {
  bool killed = false;              // we ended it because the context ended
  Ending natural = Ending::exited;  // how it ended when not killed: exited, or signaled
  int exitCode = -1;
  std::string status;  // the exit's own error text ("exit status 2"); empty for exit code 0
};

// The system's half of runProcess (one per system): starts cmd with its standard streams on
// pipes, writes its input, reads its output into out and err (err stays empty with
// Output::combined), kills its whole group when ctx ends and returns once the child is gone.
// ctx already carries cmd's time limit and has not ended on entry. An error means nothing ran.
[[nodiscard]] Result<ChildEnd> spawnAndWait(const Ctx& ctx, const Command& cmd, CappedBuffer& out,
                                            CappedBuffer& err);

// Turns a captured run into the result's ending, exit code and error (shared by both systems).
// `killed` means we ended the child because ctx ended; statusError is the exit's own error text.
void finishResult(ProcessResult& r, const Ctx& ctx, bool killed, Ending natural, int exitCode,
                  std::string statusError);

}  // namespace detail
}  // namespace base
