#pragma once
// Messages of the live session: one JSON text message per Frame, in either direction.
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "station/records.hpp"

namespace station {

// The longest message the live socket reads (its read limit) and Frame::decode takes: a job's
// payload is the largest thing the service sends, and none comes near it.
inline constexpr std::size_t kFrameLimit = 4u << 20;  // 4 MiB

struct Frame {
  std::string Type;
  std::int64_t JobID = 0;  // omitted when 0
  std::string Kind;        // omitted when empty
  bool Staff = false;      // omitted when false
  Json Payload;            // embedded as JSON; omitted when null
  std::string Reference;   // omitted when empty

  [[nodiscard]] std::string encode() const;
  // A JSON object whose known keys have the right types; unknown keys are ignored. Read through
  // base::readJson with kFrameLimit.
  static base::Result<Frame> decode(std::string_view text);
};

struct Hello {
  std::string Version;
  std::string MachineName;
  std::string OS = "windows";  // the service knows stations by this word on every system

  [[nodiscard]] Json toJson() const;
};

}  // namespace station
