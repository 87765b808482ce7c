/*
 * Looks up files in a list sorted by full path. Folders have no records: list() infers them from
 * path prefixes, while read() finds a file by binary search and returns a view of its bytes.
 */
#include "base/embedded.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace base {

EmbeddedTree::EmbeddedTree(std::vector<EmbeddedFile> files) : files_(std::move(files)) {
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
}

Result<std::vector<EmbeddedEntry>> EmbeddedTree::list(std::string_view folder) const {
  std::string prefix(folder);
  // The slash keeps "lib" from matching "library/x".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<EmbeddedEntry> out;
  bool found = prefix.empty();
  for (const EmbeddedFile& f : files_) {
    if (!startsWith(f.path, prefix)) continue;
    found = true;
    std::string_view rest = f.path.substr(prefix.size());
    std::size_t slash = rest.find('/');
    // For "a/b/c" listed under "a", the rest is "b/c", which gives the folder "b".
    EmbeddedEntry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    if (out.empty() || out.back().name != entry.name) out.push_back(std::move(entry));
  }
  if (!found) return Error(cat("open ", folder, ": file does not exist"));
  // Path order differs from name order: "tools-old" sorts before "tools/adb", but "tools" comes
  // before "tools-old".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Result<std::span<const unsigned char>> EmbeddedTree::read(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return Error(cat("open ", path, ": file does not exist"));
  return std::span<const unsigned char>(it->data, it->size);
}

}  // namespace base
