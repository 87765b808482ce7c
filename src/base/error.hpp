#pragma once
// Error values and results.
//
// An Error is a cheap, immutable, shareable value: empty means success. It carries the text a
// person reads, an optional cause (the "%w" wrapping of the messages), an optional identity for
// the few errors that callers compare by identity, and an optional typed payload (APIError and
// the like). Exceptions are not used for control flow.
#include <any>
#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// Identity of a sentinel error. Declare one per sentinel as a namespace-scope constant:
//   inline const base::ErrorId errTakenOver{"another copy took over"};
// and create the error with Error(errTakenOver).
struct ErrorId {
  std::string_view text;
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success
  explicit Error(std::string text);
  explicit Error(const ErrorId& id);  // a sentinel error whose text is id.text
  Error(const ErrorId& id, std::string text);

  // An error with a typed payload; the text is what Error() of the payload would say.
  template <class T>
  static Error withPayload(std::string text, T payload);

  // "lead: cause" with the cause kept for is()/as().
  static Error wrap(std::string_view lead, const Error& cause);
  // Text given in full; cause kept for is()/as() (for messages where the cause sits mid-text).
  static Error wrapText(std::string text, const Error& cause);
  // Like wrapText, and the new error also has an identity: is(id) holds along with the cause's.
  static Error wrapTextAs(const ErrorId& id, std::string text, const Error& cause);

  [[nodiscard]] bool ok() const { return !data_; }
  explicit operator bool() const { return static_cast<bool>(data_); }  // true when failed
  [[nodiscard]] const std::string& text() const;
  [[nodiscard]] Error cause() const;

  // True when this error or one of its causes has the identity.
  [[nodiscard]] bool is(const ErrorId& id) const;
  // The first payload of type T along the cause chain, or nullptr.
  template <class T>
  [[nodiscard]] const T* as() const;

 private:
  struct Data;
  std::shared_ptr<Data> data_;
};

struct Error::Data {
  std::string text;
  Error cause;
  const ErrorId* id = nullptr;
  std::any payload;
};

template <class T>
Error Error::withPayload(std::string text, T payload) {
  Error e(std::move(text));
  e.data_->payload = std::move(payload);
  return e;
}

template <class T>
const T* Error::as() const {
  for (const Data* d = data_.get(); d; d = d->cause.data_.get()) {
    if (const T* p = std::any_cast<T>(&d->payload)) return p;
  }
  return nullptr;
}

// A value or an error. Never both; a default-constructed Result holds a default T.
template <class T>
class [[nodiscard]] Result {
 public:
  Result() : v_(T{}) {}
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {   // NOLINT(google-explicit-constructor)
    assert(!std::get<Error>(v_).ok() && "a Result made from an error needs a failed error");
  }

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] Error error() const { return ok() ? Error() : std::get<Error>(v_); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
