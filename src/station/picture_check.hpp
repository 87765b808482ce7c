#pragma once
// What a guide picture must be before the station keeps or shows it: a plain cache name, a path on
// the service's own host, and the very bytes the guide names by their SHA-256.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace station {

// A picture is a small PNG: anything longer is not the one the guide names.
inline constexpr std::size_t kPictureLimit = 2u << 20;  // 2 MiB

// A cache name: 1 to 40 of [a-z0-9_-], so it can name no other file.
bool pictureNameValid(std::string_view name);
// The path goes after the service's address, so it must start with one "/" (not "//host/...")
// and carry no byte that could end the request line (controls, space, DEL).
bool pictureOnThisServer(std::string_view path);
// The fetched bytes against the guide's digest (hexadecimal, either case): at most kPictureLimit
// bytes and the same SHA-256, else "the picture is not the one the guide names".
base::Error checkPictureBytes(std::string_view bytes, std::string_view sha256Hex);

}  // namespace station
