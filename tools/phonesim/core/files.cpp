/*
 * Maps phone paths to files below root_ on the host and answers in a phone's terms. The methods
 * stat, write and read each put the path through normalize, then canonical, so that /sdcard and
 * /storage/emulated/0 lead to one host file, and only then check that the place takes files.
 * hostPath comes after those checks and expects a normalized path. No list of files is held in
 * memory: the host folder is the state, while the built-in folders are answered from a table.
 */
#include "files.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "os.hpp"

namespace phonesim {

namespace {

namespace fs = std::filesystem;

// Type bits of st_mode in octal; stat adds the permissions, so a file with 0644 reports 0100644.
constexpr uint32_t kDirBits = 0040000;
constexpr uint32_t kFileBits = 0100000;

// Folders every phone has, whether or not anything was pushed.
constexpr std::array<const char*, 12> kBuiltInDirs = {"/",        "/data",   "/data/local", "/data/local/tmp",
                                                      "/sdcard",  "/storage", "/storage/emulated",
                                                      "/storage/emulated/0", "/system", "/vendor", "/cache",
                                                      "/data/app"};

bool builtInDir(const std::string& p) {
  for (const char* d : kBuiltInDirs) {
    if (p == d) return true;
  }
  return false;
}

// True only strictly below dir: the folder itself fails, and the added slash keeps
// "/data/local/tmpx" from counting as a child of "/data/local/tmp".
bool under(const std::string& p, const std::string& dir) { return p.size() > dir.size() + 1 && p.rfind(dir + "/", 0) == 0; }

// The shared storage has two names on a phone; files keep one.
std::string canonical(const std::string& p) {
  if (p == "/sdcard") return "/storage/emulated/0";
  if (p.rfind("/sdcard/", 0) == 0) return "/storage/emulated/0" + p.substr(7);
  return p;
}

bool writable(const std::string& p) { return under(p, "/data/local/tmp") || under(p, "/storage/emulated/0"); }

int64_t toUnix(fs::file_time_type t) {
  // The file clock may count from another epoch than 1970, so convert to the system clock before
  // taking seconds.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

}  // namespace

std::optional<std::string> PhoneFiles::normalize(const std::string& phonePath) {
  if (phonePath.empty() || phonePath[0] != '/') return std::nullopt;
  if (phonePath.find('\0') != std::string::npos || phonePath.find('\\') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < phonePath.size()) {
    size_t slash = phonePath.find('/', i);
    if (slash == std::string::npos) slash = phonePath.size();
    std::string part = phonePath.substr(i, slash - i);
    i = slash + 1;
    // Empty and "." parts vanish: "/a//./b/" becomes "/a/b". A lone "/" leaves no parts, which is
    // why the return puts the slash back.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

fs::path PhoneFiles::hostPath(const std::string& normalized) const {
  // The leading slash must go, because joining an absolute path would replace root_ instead of
  // extending it.
  return root_ / os::pathFromUtf8(canonical(normalized).substr(1));
}

PhoneStat PhoneFiles::stat(const std::string& phonePath) const {
  PhoneStat st;
  auto p = normalize(phonePath);
  if (!p) return st;
  std::string c = canonical(*p);
  // Answered without the host, so these exist before the first push; "/sdcard" is found here under
  // its canonical name.
  if (builtInDir(c)) {
    st.exists = st.directory = true;
    st.mode = kDirBits | 0771;
    return st;
  }
  if (!writable(c)) return st;
  std::error_code ec;
  fs::path host = hostPath(*p);
  auto status = fs::status(host, ec);
  if (ec || !fs::exists(status)) return st;
  st.exists = true;
  st.mtime = toUnix(fs::last_write_time(host, ec));
  if (fs::is_directory(status)) {
    st.directory = true;
    st.mode = kDirBits | 0770;
    return st;
  }
  st.mode = kFileBits | (static_cast<uint32_t>(status.permissions()) & 0777);
  st.size = fs::file_size(host, ec);
  return st;
}

std::string PhoneFiles::write(const std::string& phonePath, const std::string& bytes, uint32_t mode, int64_t mtime) const {
  auto p = normalize(phonePath);
  if (!p) return "No such file or directory";
  std::string c = canonical(*p);
  if (builtInDir(c)) return "Is a directory";
  // Must come before the writable test, which would answer "Permission denied" for these places
  // too.
  if (c.rfind("/system/", 0) == 0 || c.rfind("/vendor/", 0) == 0) return "Read-only file system";
  if (!writable(c)) return "Permission denied";
  fs::path host = hostPath(*p);
  std::error_code ec;
  fs::create_directories(host.parent_path(), ec);
  if (ec) return "Not a directory";
  if (fs::is_directory(host, ec)) return "Is a directory";
  {
    // The block closes the stream before the time is set below; a later flush would change the
    // modification time again.
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out) return "Permission denied";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return "No space left on device";
  }
  // Type bits are dropped, and the owner keeps read and write so that the host can reopen the
  // file: 0100444 is stored as 0644.
  fs::permissions(host, static_cast<fs::perms>(mode & 0777) | fs::perms::owner_read | fs::perms::owner_write, ec);
  auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(mtime)));
  fs::last_write_time(host, when, ec);
  return {};
}

std::optional<std::string> PhoneFiles::read(const std::string& phonePath) const {
  auto p = normalize(phonePath);
  if (!p || !writable(canonical(*p))) return std::nullopt;
  std::error_code ec;
  // A folder gives nullopt here, while an empty file gives an empty string.
  if (!fs::is_regular_file(hostPath(*p), ec)) return std::nullopt;
  std::ifstream in(hostPath(*p), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace phonesim
