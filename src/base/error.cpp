/*
 * Builds errors as shared records, where no record means success. Wrapping makes a new record
 * holding the cause and leaves the wrapped error unchanged.
 */
#include "base/error.hpp"

namespace base {

namespace {
// text() returns a reference, so success needs a string that outlives the call.
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error::Error(std::string text) : data_(std::make_shared<Data>()) { data_->text = std::move(text); }

Error::Error(const ErrorId& id) : Error(id, std::string(id.text)) {}

// The address of id is kept, so id must outlive the error.
Error::Error(const ErrorId& id, std::string text) : Error(std::move(text)) { data_->id = &id; }

Error Error::wrap(std::string_view lead, const Error& cause) {
  std::string text(lead);
  text += ": ";
  text += cause.text();
  return wrapText(std::move(text), cause);
}

Error Error::wrapText(std::string text, const Error& cause) {
  Error e(std::move(text));
  e.data_->cause = cause;
  return e;
}

Error Error::wrapTextAs(const ErrorId& id, std::string text, const Error& cause) {
  Error e = wrapText(std::move(text), cause);
  e.data_->id = &id;
  return e;
}

const std::string& Error::text() const { return data_ ? data_->text : emptyText(); }

Error Error::cause() const { return data_ ? data_->cause : Error(); }

bool Error::is(const ErrorId& id) const {
  // Compares addresses, so two identities with equal text stay different.
  for (const Data* d = data_.get(); d; d = d->cause.data_.get()) {
    if (d->id == &id) return true;
  }
  return false;
}

}  // namespace base
