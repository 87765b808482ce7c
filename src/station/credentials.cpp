#include "station/credentials.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "station/local.hpp"

namespace station {

namespace fs = std::filesystem;

std::string Credentials::toJson() const {
  nlohmann::json j = {{"station_token", Token},   {"station_id", StationID},       {"station_name", StationName},
                      {"account_name", AccountName}, {"dealer_number", DealerNumber}, {"host", Host},
                      {"person", Person}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<Credentials> Credentials::fromJson(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Error("the sign-in is not a JSON object");
  Credentials c;
  try {
    auto get = [&](const char* key, auto& field) {
      if (j.contains(key) && !j[key].is_null()) j[key].get_to(field);
    };
    get("station_token", c.Token);
    get("station_id", c.StationID);
    get("station_name", c.StationName);
    get("account_name", c.AccountName);
    get("dealer_number", c.DealerNumber);
    get("host", c.Host);
    get("person", c.Person);
  } catch (const nlohmann::json::exception& e) {
    return base::Error(std::string("the sign-in has a wrong value: ") + e.what());
  }
  return c;
}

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
