/*
 * Ends contexts, each at most once, and tells whoever waits or registered. A Cancel, the deadline
 * timer and the parent's callback all go through finish(), where the first caller wins. A child
 * hangs on its parent by a callback with a weak pointer, so the parent does not keep it alive.
 */
#include "base/context.hpp"

#include <vector>

namespace base {

void Cancel::operator()(const Error& cause) const {
  if (auto ctx = ctx_.lock()) ctx->finish(Error(errCanceled), cause ? cause : Error(errCanceled));
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    // Drops the registration held so far before its context and id are overwritten.
    reset();
    ctx_ = std::move(other.ctx_);
    id_ = other.id_;
    other.ctx_.reset();
    other.id_ = 0;
  }
  return *this;
}

void DoneRegistration::reset() {
  if (auto ctx = ctx_.lock()) ctx->removeCallback(id_);
  ctx_.reset();
  id_ = 0;
}

Ctx Context::background() {
  static const Ctx root(new Context());
  return root;
}

std::pair<Ctx, Cancel> Context::makeChild(const Ctx& parent) {
  Ctx child(new Context());
  child->deadline_ = parent->deadline_;
  std::weak_ptr<Context> weak = child;
  // The callback runs inside the parent's finish() or during this call, while the parent exists. A
  // shared pointer kept in the parent's own callbacks would be a cycle.
  Context* raw = parent.get();
  child->parentLink_ = parent->onDone([weak, raw] {
    if (auto c = weak.lock()) c->finish(raw->err(), raw->cause());
  });
  return {child, Cancel(child)};
}

std::pair<Ctx, Cancel> Context::withCancel(const Ctx& parent) { return makeChild(parent); }

std::pair<Ctx, Cancel> Context::withTimeout(const Ctx& parent, Clock& clock, Duration d) {
  return withDeadline(parent, clock, clock.now() + d);
}

std::pair<Ctx, Cancel> Context::withDeadline(const Ctx& parent, Clock& clock, TimePoint deadline) {
  auto [child, cancel] = makeChild(parent);
  // A parent ending in 10 s makes a child limit of 30 s pointless, so no timer is set.
  if (child->deadline_ && *child->deadline_ <= deadline) return {child, cancel};  // parent ends first
  child->deadline_ = deadline;
  Duration left = deadline - clock.now();
  if (left <= Duration::zero()) {
    child->finish(Error(errDeadlineExceeded), Error(errDeadlineExceeded));
    return {child, cancel};
  }
  std::weak_ptr<Context> weak = child;
  Timer timer = clock.afterFunc(left, [weak] {
    if (auto c = weak.lock()) c->finish(Error(errDeadlineExceeded), Error(errDeadlineExceeded));
  });
  std::lock_guard lock(child->mu_);
  // The timer may have fired before the lock was taken; then it is not stored. The lock is
  // released before the local timer is destroyed.
  if (child->err_.ok()) child->deadlineTimer_ = std::move(timer);
  return {child, cancel};
}

Context::~Context() = default;

bool Context::done() const {
  std::lock_guard lock(mu_);
  return !err_.ok();
}

Error Context::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

Error Context::cause() const {
  std::lock_guard lock(mu_);
  return cause_;
}

DoneRegistration Context::onDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (err_.ok()) {
      std::uint64_t id = nextId_++;
      callbacks_.emplace(id, std::move(fn));
      return DoneRegistration(weak_from_this(), id);
    }
  }
  // Runs outside the lock, so fn may call back into this context.
  fn();
  return {};
}

void Context::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !err_.ok(); });
}

void Context::removeCallback(std::uint64_t id) {
  std::unique_lock lock(mu_);
  if (callbacks_.erase(id) > 0) return;
  // The callback is already in finish()'s hands, so wait for the whole batch. The firing thread
  // must not wait for itself.
  if (firing_ && firingThread_ != std::this_thread::get_id()) cv_.wait(lock, [this] { return !firing_; });
}

void Context::finish(const Error& err, const Error& cause) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  Timer timer;
  {
    std::lock_guard lock(mu_);
    if (!err_.ok()) return;
    err_ = err;
    cause_ = cause ? cause : err;
    callbacks.swap(callbacks_);
    timer = std::move(deadlineTimer_);
    firing_ = true;
    firingThread_ = std::this_thread::get_id();
  }
  cv_.notify_all();
  // Stopping can wait for a deadline callback on another thread, and that callback needs mu_, so
  // the lock is already released.
  timer.stop();
  parentLink_.reset();
  for (auto& [id, fn] : callbacks) fn();
  {
    std::lock_guard lock(mu_);
    firing_ = false;
  }
  cv_.notify_all();
}

}  // namespace base
