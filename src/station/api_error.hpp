#pragma once
// The service's refusals.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace station {

struct APIError {
  int Status = 0;
  std::string Code;
  std::string Message;

  [[nodiscard]] const std::string& Error() const { return Message; }
  // An error value carrying this refusal as its payload (text = Message).
  [[nodiscard]] base::Error toError() const { return base::Error::withPayload(Message, *this); }
};

// Reads the service's error body; every shape it does not understand gives
// "Tamsel Vaze refused (<status>)".
APIError decodeError(int status, std::string_view body);

// The refusal carried by err (or its causes), or nullptr.
inline const APIError* asAPIError(const base::Error& err) { return err.as<APIError>(); }

}  // namespace station
