/*
 * Reads, writes and deletes whole files, turning failures into an Error that names the step, the
 * path and the system's reason. Stream failures take their code from errno or a fixed fallback,
 * while the std::filesystem calls use their error_code overloads. Atomic replacement builds on the
 * plain write: content and mode go to a sibling temporary file first, then a rename puts it in
 * place.
 */
#include "base/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace base {

Error systemError(std::string_view what, const fs::path& path, const std::error_code& ec) {
  std::string text(what);
  text += " ";
  text += path.u8string().size() ? reinterpret_cast<const char*>(path.u8string().c_str()) : "";
  text += ": ";
  text += ec.message();
  return Error(std::move(text));
}

Result<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Streams carry no error code of their own, so errno is used, with ENOENT when it is zero.
  if (!in) return systemError("open", path, std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return systemError("read", path, std::error_code(EIO, std::generic_category()));
  return data;
}

Error writeFile(const fs::path& path, std::string_view data, fs::perms mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return systemError("open", path, std::error_code(errno ? errno : EACCES, std::generic_category()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Flushing brings a late failure, such as a full disk, into the check below; the destructor
    // would swallow it.
    out.flush();
    if (!out) return systemError("write", path, std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  std::error_code ec;
  fs::permissions(path, mode, fs::perm_options::replace, ec);
  if (ec) return systemError("chmod", path, ec);
  return Error();
}

Error writeFileAtomic(const fs::path& path, std::string_view data, fs::perms mode) {
  fs::path tmp = path;
  tmp += ".tmp";
  if (Error err = writeFile(tmp, data, mode)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return err;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    // Cleanup gets its own code so that ec still holds the rename's failure.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return systemError("rename", tmp, ec);
  }
  return Error();
}

Error removeAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return systemError("remove", path, ec);
  return Error();
}

}  // namespace base
