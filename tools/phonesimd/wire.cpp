/*
 * Turns messages, shell packets and sync headers into bytes and reads message headers back.
 * Numbers are shifted out byte by byte, lowest first, so the result does not depend on the
 * machine's own byte order.
 */
#include "wire.hpp"

namespace phonesimd {

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t getU32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  // Starts at the highest byte: 00 00 04 00 gives 0x00040000. The unsigned cast stops bytes from
  // 0x80 up from spreading their sign bit. Four bytes must exist from at onwards.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

std::string encode(const Message& m) {
  uint32_t sum = 0;
  for (unsigned char c : m.data) sum += c;
  std::string out;
  out.reserve(kHeaderSize + m.data.size());
  putU32(out, m.command);
  putU32(out, m.arg0);
  putU32(out, m.arg1);
  putU32(out, static_cast<uint32_t>(m.data.size()));
  // Hosts of protocol versions before kVersion check the sum; later ones ignore it.
  putU32(out, sum);
  putU32(out, m.command ^ 0xffffffffu);
  out += m.data;
  return out;
}

std::optional<Header> decodeHeader(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  Header h{getU32(bytes, 0), getU32(bytes, 4), getU32(bytes, 8), getU32(bytes, 12), getU32(bytes, 16), getU32(bytes, 20)};
  if (h.magic != (h.command ^ 0xffffffffu)) return std::nullopt;
  // Checked here because the link's reader allocates the payload from this length.
  if (h.length > kMaxAcceptedPayload) return std::nullopt;
  return h;
}

std::string shellPacket(ShellId id, std::string_view data) {
  std::string out;
  out.push_back(static_cast<char>(id));
  putU32(out, static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

std::string syncHeader(std::string_view id, uint32_t value) {
  // The id must have four letters: substr cuts a longer one but does not pad a shorter one.
  std::string out(id.substr(0, 4));
  putU32(out, value);
  return out;
}

}  // namespace phonesimd
