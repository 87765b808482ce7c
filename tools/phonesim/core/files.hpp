#pragma once
// The files pushed onto a simulated phone: kept in a folder per phone beside the state, so that a
// file the device daemon took by adb's sync protocol is there for "pm install" and for a later
// stand-in call alike. Only the places a shell user may write on a phone take files
// (/data/local/tmp and the shared storage); the system folders exist and refuse them.
//
// Phone paths are outside input: a path that is not absolute or climbs with ".." is refused
// before it comes near the host's file system.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace phonesim {

struct PhoneStat {
  bool exists = false;
  bool directory = false;
  uint32_t mode = 0;  // st_mode as a phone reports it (type bits and permissions); 0 when missing
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
};

class PhoneFiles {
 public:
  explicit PhoneFiles(std::filesystem::path root) : root_(std::move(root)) {}

  // "/data/local/tmp/./x.apk" -> "/data/local/tmp/x.apk"; nullopt for a relative path or one
  // with a ".." part, or a path with NUL bytes or backslashes.
  static std::optional<std::string> normalize(const std::string& phonePath);

  PhoneStat stat(const std::string& phonePath) const;
  // Writes the whole file (creating its folders, as adbd does). Empty on success, else the
  // phone's words: "Permission denied", "Is a directory", "Not a directory" ...
  std::string write(const std::string& phonePath, const std::string& bytes, uint32_t mode, int64_t mtime) const;
  // The file's bytes; nullopt when there is no such file.
  std::optional<std::string> read(const std::string& phonePath) const;

 private:
  std::filesystem::path hostPath(const std::string& normalized) const;
  std::filesystem::path root_;
};

}  // namespace phonesim
