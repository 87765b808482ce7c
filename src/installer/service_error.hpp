#pragma once
// How the installer's service client reports refusals and tampering.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace installer {

// Something between this program and the service changed a request or an answer: the service
// said "request_altered", a signed answer's MAC was missing or wrong, or the sealed sign-in reply
// was missing or could not be opened. Compare with err.is(ErrAltered).
inline const base::ErrorId ErrAltered{"something on this computer or network changed what Tamsel Vaze sent"};

// The service refused a request of the installer (a status outside 2xx).
struct APIError {
  int Status = 0;
  std::string Code;  // the service's error code; may be empty
  std::string Message;

  // Message, or "the server refused (<status>)" when it is empty.
  [[nodiscard]] std::string text() const;
  // An error value with this refusal as its payload and text() as its text.
  [[nodiscard]] base::Error toError() const { return base::Error::withPayload(text(), *this); }
};

// The refusal carried by err (or its causes), or nullptr.
inline const APIError* asAPIError(const base::Error& err) { return err.as<APIError>(); }

// Reads an error answer: {"detail": "words"} or {"detail": {"code": ..., "message": ...}}; the
// code "request_altered" gives ErrAltered. Any other body gives "the server refused (<status>)".
base::Error decodeError(int status, std::string_view body);

}  // namespace installer
