#pragma once
// Little-endian reads and a bounds-checked cursor over untrusted bytes, shared by the APK
// verifier's files. Nothing here reads past the view it was given.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace crypto::apk {

inline std::uint16_t le16(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at + i])); };
  return static_cast<std::uint16_t>(u(0) | (u(1) << 8));
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
inline std::uint64_t le64(std::string_view b, std::size_t at) {
  return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// Reads fields front to back; every read that would leave the view fails (nullopt) instead.
class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}

  [[nodiscard]] bool empty() const { return b_.empty(); }
  [[nodiscard]] std::size_t left() const { return b_.size(); }
  [[nodiscard]] std::string_view rest() const { return b_; }

  std::optional<std::uint32_t> u32() {
    if (b_.size() < 4) return std::nullopt;
    std::uint32_t v = le32(b_, 0);
    b_.remove_prefix(4);
    return v;
  }
  std::optional<std::uint64_t> u64() {
    if (b_.size() < 8) return std::nullopt;
    std::uint64_t v = le64(b_, 0);
    b_.remove_prefix(8);
    return v;
  }
  std::optional<std::string_view> bytes(std::size_t n) {
    if (b_.size() < n) return std::nullopt;
    std::string_view v = b_.substr(0, n);
    b_.remove_prefix(n);
    return v;
  }
  // A uint32 length followed by that many bytes.
  std::optional<std::string_view> prefixed() {
    Cursor save = *this;
    std::optional<std::uint32_t> n = u32();
    if (!n || *n > b_.size()) {
      *this = save;
      return std::nullopt;
    }
    return bytes(*n);
  }

 private:
  std::string_view b_;
};

}  // namespace crypto::apk
