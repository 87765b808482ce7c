#pragma once
// Digests, message authentication and the encodings they travel in. Pure functions over bytes held
// in std::string; safe from any thread (libsodium is started on first use).
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

inline constexpr std::size_t kDigestSize = 32;  // SHA-256 and HMAC-SHA-256

// The 32 raw bytes of SHA-256.
std::string sha256(std::string_view data);
// HMAC-SHA-256 of data under key (any length), 32 raw bytes.
std::string hmacSha256(std::string_view key, std::string_view data);
// Compares in time that depends only on the lengths, never on where the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Lowercase hexadecimal.
std::string hex(std::string_view bytes);
// Base64, standard alphabet with padding.
std::string base64(std::string_view bytes);
// Decodes standard, padded Base64 strictly: nullopt for any other character, missing padding or
// trailing bits. White space is not accepted.
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace crypto
