#pragma once
// The saved sign-in of this computer, and where it is kept.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace station {

struct Credentials {
  std::string Token;  // bearer token; never shown or logged
  std::int64_t StationID = 0;
  std::string StationName;
  std::string AccountName;
  std::int64_t DealerNumber = 0;  // 0 for a person's account
  std::string Host;               // the service the sign-in belongs to; set by the station
  bool Person = false;            // set by the station: DealerNumber == 0

  [[nodiscard]] bool IsPerson() const { return Person; }
  bool operator==(const Credentials&) const = default;

  // All seven keys, always.
  [[nodiscard]] std::string toJson() const;
  // The service's pairing answer or the saved file (read through base::readJson). Fails on
  // malformed JSON, wrong types, and a token the station could not send (tokenSendable).
  static base::Result<Credentials> fromJson(std::string_view text);
  // The same from a value base::readJson produced (the pairing answer as the client read it).
  static base::Result<Credentials> fromValue(const nlohmann::json& j);
};

// The longest token the station sends. Tokens the service hands out are a few dozen bytes; a
// request header is capped well below a megabyte by every HTTP stack, and Beast's fields below
// 64 KiB, so a longer one could never be used.
inline constexpr std::size_t kMostTokenBytes = 4096;

// Whether `token` can go in an "Authorization: Bearer" header: 1 to kMostTokenBytes visible ASCII
// characters (no space, no control character, nothing a header would split or end on).
[[nodiscard]] bool tokenSendable(std::string_view token);

class Store {
 public:
  virtual ~Store() = default;
  // Forgets the saved sign-in; a missing file is success.
  virtual base::Error Clear() = 0;
  // The saved sign-in, or nullopt when there is none usable (no file, damaged, foreign, empty token).
  virtual base::Result<std::optional<Credentials>> Load() = 0;
  // Replaces the saved sign-in; a failed write leaves the earlier one untouched.
  virtual base::Error Save(const Credentials& c) = 0;
};

// The store in the data folder: "station.token", protected for the current user.
std::unique_ptr<Store> NewTokenStore();
// The same store at another path (tests).
std::unique_ptr<Store> newTokenStoreAt(std::filesystem::path path);

// How this system protects the file's bytes for the current user (DPAPI on Windows).
namespace platform {
base::Result<std::string> protect(std::string_view plain);
// nullopt when the bytes cannot be unprotected (damaged, foreign, another user or computer).
std::optional<std::string> unprotect(std::string_view sealed);
}  // namespace platform

}  // namespace station
