#pragma once
// Cancellation: a tree of contexts, each ended by its own cancel, its deadline or its parent.
//
// Every blocking call of the program takes a Ctx and returns when it ends: child processes are
// killed, sockets closed and waits woken from the callbacks registered with onDone().
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace base {

inline const ErrorId errCanceled{"context canceled"};
inline const ErrorId errDeadlineExceeded{"context deadline exceeded"};

class Context;
using Ctx = std::shared_ptr<Context>;

// Ends a context. Calling it again, or after the context ended otherwise, does nothing.
// An empty cause means errCanceled.
class Cancel {
 public:
  Cancel() = default;
  explicit Cancel(std::weak_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
  void operator()(const Error& cause = Error()) const;
  explicit operator bool() const { return !ctx_.expired(); }

 private:
  std::weak_ptr<Context> ctx_;
};

// Deregisters an onDone callback when destroyed (unless it already ran).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(std::weak_ptr<Context> ctx, std::uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
  DoneRegistration(DoneRegistration&& other) noexcept { *this = std::move(other); }
  DoneRegistration& operator=(DoneRegistration&& other) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration() { reset(); }
  void reset();

 private:
  std::weak_ptr<Context> ctx_;
  std::uint64_t id_ = 0;
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that never ends by itself.
  static Ctx background();
  static std::pair<Ctx, Cancel> withCancel(const Ctx& parent);
  // Ends with errDeadlineExceeded at parent's deadline or now+d on `clock`, whichever is first.
  static std::pair<Ctx, Cancel> withTimeout(const Ctx& parent, Clock& clock, Duration d);
  static std::pair<Ctx, Cancel> withDeadline(const Ctx& parent, Clock& clock, TimePoint deadline);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  [[nodiscard]] bool done() const;
  // errCanceled or errDeadlineExceeded once done; success before.
  [[nodiscard]] Error err() const;
  // The cause given to the cancel that ended this context (or its parent), else err().
  [[nodiscard]] Error cause() const;
  [[nodiscard]] std::optional<TimePoint> deadline() const { return deadline_; }

  // Runs fn once when the context ends: at once on this thread if it already has, else on the
  // thread that ends it. fn must not block. Keep the registration alive as long as fn is wanted;
  // its destruction waits for a run of fn under way on another thread, so fn may use what the
  // registering frame owns.
  [[nodiscard]] DoneRegistration onDone(std::function<void()> fn);
  // Blocks until the context ends.
  void wait() const;

 private:
  friend class Cancel;
  friend class DoneRegistration;
  Context() = default;
  static std::pair<Ctx, Cancel> makeChild(const Ctx& parent);
  void finish(const Error& err, const Error& cause);
  void removeCallback(std::uint64_t id);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Error err_;
  Error cause_;
  std::optional<TimePoint> deadline_;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t nextId_ = 1;
  bool firing_ = false;  // finish() is running the callbacks
  std::thread::id firingThread_;
  DoneRegistration parentLink_;
  Timer deadlineTimer_;
};

}  // namespace base
