#pragma once
// adb's transport messages and the framings inside its streams, as the device side reads and
// writes them (the public protocol description of adb: a 24-byte little-endian header of command,
// two arguments, payload length, payload sum and the command's complement, then the payload).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace phonesimd {

constexpr uint32_t kCnxn = 0x4e584e43;
constexpr uint32_t kAuth = 0x48545541;
constexpr uint32_t kOpen = 0x4e45504f;
constexpr uint32_t kOkay = 0x59414b4f;
constexpr uint32_t kClse = 0x45534c43;
constexpr uint32_t kWrte = 0x45545257;
constexpr uint32_t kStls = 0x534c5453;

// The protocol version that no longer needs payload sums, and the payload limit this side offers.
constexpr uint32_t kVersion = 0x01000001;
constexpr uint32_t kMaxPayload = 256 * 1024;
// What the host may send at most, whatever it announces: a larger header is a broken peer.
constexpr uint32_t kMaxAcceptedPayload = 1024 * 1024;

// AUTH's first argument.
constexpr uint32_t kAuthToken = 1;
constexpr uint32_t kAuthSignature = 2;
constexpr uint32_t kAuthRsaPublicKey = 3;

struct Message {
  uint32_t command = 0;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  std::string data;
};

constexpr size_t kHeaderSize = 24;

std::string encode(const Message& m);

struct Header {
  uint32_t command, arg0, arg1, length, check, magic;
};
// Reads a header; nullopt when its magic does not match its command or its length is too large.
std::optional<Header> decodeHeader(std::string_view bytes);

// Shell protocol v2 packets inside a stream: one id byte, a 32-bit little-endian length, the data.
enum class ShellId : uint8_t { stdinData = 0, stdoutData = 1, stderrData = 2, exit = 3, closeStdin = 4, windowSize = 5 };
std::string shellPacket(ShellId id, std::string_view data);

// Sync requests and answers: a four-letter id and a 32-bit little-endian number (a length, a mode
// or a time, by id).
std::string syncHeader(std::string_view id, uint32_t value);

void putU32(std::string& out, uint32_t v);
void putU64(std::string& out, uint64_t v);
uint32_t getU32(std::string_view bytes, size_t at);

}  // namespace phonesimd
