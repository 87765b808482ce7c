#pragma once
// Small helpers shared by the Windows implementations (not part of any neutral interface). The
// text conversions and the system's error texts are in win_text.hpp.
#include <windows.h>

#include <utility>

namespace base::win {

// An owned kernel handle; INVALID_HANDLE_VALUE counts as none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }
  [[nodiscard]] HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

// Runs `start` (a CreateProcessW call) again when it fails with ERROR_INTERNAL_ERROR. Wine fails
// about one start in three thousand that way: the new process cannot map its shared user data page
// ("failed to map the shared user data: c0000018") and ends before any of its code runs. Nothing
// ran, so starting again is safe; any other error is the program's or the caller's and stands.
template <class Start>
BOOL createProcessRetrying(Start&& start) {
  for (int attempt = 1;; ++attempt) {
    if (start()) return TRUE;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return FALSE;
  }
}

}  // namespace base::win
