#pragma once
// A read-only file tree built into the executable (see cmake/Embed.cmake).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base {

struct EmbeddedFile {
  std::string_view path;  // "platform-tools/adb"
  const unsigned char* data;
  std::size_t size;
};

struct EmbeddedEntry {
  std::string name;
  bool folder = false;
};

class EmbeddedTree {
 public:
  explicit EmbeddedTree(std::vector<EmbeddedFile> files);

  // The entries directly inside `folder` ("" for the top), in name order.
  [[nodiscard]] Result<std::vector<EmbeddedEntry>> list(std::string_view folder) const;
  [[nodiscard]] Result<std::span<const unsigned char>> read(std::string_view path) const;

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
};

}  // namespace base
