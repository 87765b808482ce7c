#include "station/credentials.hpp"

#include "base/files.hpp"
#include "station/local.hpp"

namespace station {

namespace fs = std::filesystem;

namespace {

class FileStore final : public Store {
 public:
  explicit FileStore(fs::path path) : path_(std::move(path)) {}

  base::Error Clear() override {
    std::error_code ec;
    fs::remove(path_, ec);
    if (ec) return base::systemError("remove", path_, ec);
    return base::Error();
  }

  base::Result<std::optional<Credentials>> Load() override {
    std::error_code ec;
    if (!fs::exists(path_, ec) && !ec) return std::optional<Credentials>();
    auto bytes = base::readFile(path_);
    if (!bytes.ok()) {
      // Removed by a sign-out since the check: that is no saved sign-in, not a failure.
      if (!fs::exists(path_, ec) && !ec) return std::optional<Credentials>();
      return bytes.error();
    }
    auto plain = platform::unprotect(*bytes);
    if (!plain) return std::optional<Credentials>();
    auto creds = Credentials::fromJson(*plain);
    if (!creds.ok() || creds->Token.empty()) return std::optional<Credentials>();
    return std::optional<Credentials>(*creds);
  }

  base::Error Save(const Credentials& c) override {
    auto sealed = platform::protect(c.toJson());
    if (!sealed.ok()) return sealed.error();
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return base::systemError("mkdir", path_.parent_path(), ec);
    fs::permissions(path_.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    return base::writeFileAtomic(path_, *sealed, fs::perms(0600));
  }

 private:
  fs::path path_;
};

// Where there is no data folder the sign-in cannot be kept: every read and write says why,
// instead of putting the token in the current folder.
class NoFolderStore final : public Store {
 public:
  explicit NoFolderStore(base::Error why) : why_(std::move(why)) {}
  base::Error Clear() override { return base::Error(); }
  base::Result<std::optional<Credentials>> Load() override { return why_; }
  base::Error Save(const Credentials&) override { return why_; }

 private:
  base::Error why_;
};

}  // namespace

std::unique_ptr<Store> NewTokenStore() {
  auto dir = DataDir();
  if (!dir.ok()) return std::make_unique<NoFolderStore>(dir.error());
  return newTokenStoreAt(*dir / "station.token");
}

std::unique_ptr<Store> newTokenStoreAt(fs::path path) { return std::make_unique<FileStore>(std::move(path)); }

}  // namespace station
