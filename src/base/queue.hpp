#pragma once
// A bounded queue: the channel of capacity n of the original design. A put never waits; what
// happens when the queue is full is the caller's choice (refuse, or drop the oldest).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.hpp"
#include "base/wait.hpp"

namespace base {

template <class T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity) {}

  // Adds at the back; false (and nothing added) when full.
  bool tryPush(T value) {
    {
      std::lock_guard lock(mu_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    wake();
    return true;
  }

  // Adds at the back, dropping from the front while full. Returns how many were dropped.
  std::size_t pushDropOldest(T value) {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(mu_);
      while (capacity_ > 0 && items_.size() >= capacity_) {
        items_.pop_front();
        ++dropped;
      }
      if (capacity_ > 0) items_.push_back(std::move(value));
    }
    wake();
    return dropped;
  }

  // Puts a value back at the front (a send that failed). The value put back is older than
  // everything queued, so when the queue has filled up meanwhile it is the one dropped. Returns
  // whether it was kept.
  bool pushFront(T value) {
    {
      std::lock_guard lock(mu_);
      if (capacity_ == 0 || items_.size() >= capacity_) return false;
      items_.push_front(std::move(value));
    }
    wake();
    return true;
  }

  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    return popLocked();
  }

  // Waits for a value; nothing when the context ended first.
  std::optional<T> pop(const Ctx& ctx) {
    DoneRegistration reg = ctx->onDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || ctx->done(); });
    return popLocked();
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Also pokes `n` on every put (for loops that wait on several sources). Once attach returns,
  // the listener it replaced is no longer touched, so its owner may destroy it.
  void attach(Notifier* n) {
    std::lock_guard lock(mu_);
    listener_ = n;
  }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    return v;
  }
  // The listener is poked under the lock, so that attach() can promise it is done with it.
  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
    if (listener_) listener_->poke();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  Notifier* listener_ = nullptr;
};

}  // namespace base
