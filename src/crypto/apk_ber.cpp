/*
 * Takes BER elements out of a byte view without copying: the views in each Tlv point into the
 * caller's buffer, which must outlive them. read takes one element and advances the view, children
 * repeats this until the content is used up, and oidText decodes an identifier's content.
 */
#include "crypto/apk_ber.hpp"

#include <string>

namespace crypto::apk::ber {

std::optional<Tlv> read(std::string_view& in, int depth) {
  if (depth > kMaxDepth || in.size() < 2) return std::nullopt;
  Tlv t;
  t.tag = static_cast<std::uint8_t>(in[0]);
  if ((t.tag & 0x1f) == 0x1f) return std::nullopt;  // multi-byte tags are not used here
  std::size_t at = 2;
  auto first = static_cast<std::uint8_t>(in[1]);
  if (first == 0x80) {
    // Indefinite length: constructed only, its elements run up to two zero bytes.
    if (!(t.tag & 0x20)) return std::nullopt;
    std::string_view rest = in.substr(at);
    std::size_t contentStart = at;
    // Each nested read shortens rest, so what remains shows where the content ends. 30 80 02 01 05
    // 00 00 leaves 2 of 7 bytes, so contentEnd is 5 and content is the three bytes from offset 2.
    // Without the marker, the nested read fails once the bytes run out.
    for (;;) {
      if (rest.size() >= 2 && rest[0] == 0 && rest[1] == 0) break;
      if (!read(rest, depth + 1)) return std::nullopt;
    }
    std::size_t contentEnd = in.size() - rest.size();
    t.content = in.substr(contentStart, contentEnd - contentStart);
    t.whole = in.substr(0, contentEnd + 2);
  } else {
    std::uint64_t len = first;
    if (first > 0x80) {
      std::size_t n = first & 0x7f;
      if (n > 4 || in.size() < at + n) return std::nullopt;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<std::uint8_t>(in[at + i]);
      at += n;
    }
    // at never exceeds in.size() here, so the subtraction cannot wrap.
    if (len > in.size() - at) return std::nullopt;
    t.content = in.substr(at, static_cast<std::size_t>(len));
    t.whole = in.substr(0, at + static_cast<std::size_t>(len));
  }
  in.remove_prefix(t.whole.size());
  return t;
}

std::optional<std::vector<Tlv>> children(std::string_view content) {
  std::vector<Tlv> out;
  while (!content.empty()) {
    std::optional<Tlv> t = read(content);
    if (!t) return std::nullopt;
    out.push_back(*t);
  }
  return out;
}

std::string oidText(std::string_view content) {
  std::string out;
  std::uint64_t value = 0;
  bool firstArc = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    auto b = static_cast<std::uint8_t>(content[i]);
    // Checked before the shift, so the next seven bits cannot push any out at the top.
    if (value > (UINT64_MAX >> 8)) return {};
    value = (value << 7) | (b & 0x7f);
    if (b & 0x80) {
      if (i + 1 == content.size()) return {};
      continue;
    }
    if (firstArc) {
      // The first number holds two arcs as 40 * first + second, with first at most 2: 42 gives
      // "1.2".
      std::uint64_t top = value < 80 ? value / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(value - top * 40);
      firstArc = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return out;
}

}  // namespace crypto::apk::ber
