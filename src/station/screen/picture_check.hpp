#pragma once
// What a guide picture must be before the station keeps or shows it: a plain cache name, a path on
// the service's own host, and the very bytes the guide names by their SHA-256.
#include <cstddef>
#include <cstdint>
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

// The longest side of a picture the station decodes. The guide's pictures are at most 400 pixels a
// side and the window shows them smaller still; decoded, a picture costs 4 bytes a pixel, so a
// 2 MiB PNG declaring 16000 x 16000 would take 1 GB. 2048 a side is at most 16 MiB decoded.
inline constexpr std::uint32_t kPictureSideMost = 2048;

// Before a picture is decoded: the bytes must be a PNG whose header declares 1 to
// kPictureSideMost pixels each way, else "the picture is not one this program shows".
base::Error checkPictureSize(std::string_view bytes);

}  // namespace station
