// The sign-in the station keeps on disk, read as every start reads it (the token store's Load:
// the file unsealed for this user and computer, then decoded). The fuzzer's bytes are what the
// sealed file holds; a sign-in reaches it from the service's approval, so they are the service's
// words as the station kept them.
// What must hold: a file the station can read gives a sign-in or none, never an error that stops a
// start; a sign-in it gives can be used (its token can be sent) and keeps reading back the same.
#include <filesystem>

#include "base/files.hpp"
#include "fuzz/client_rig.hpp"
#include "station/credentials.hpp"

namespace {

std::filesystem::path storeFile() {
  static const fuzz::ScratchFolder dir("fuzz-sign-in");
  return dir.path / "station.token";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sealed = station::platform::protect(text);
  fuzz::require(sealed.ok(), "any text can be sealed");
  fuzz::require(!base::writeFile(storeFile(), *sealed, std::filesystem::perms(0600)), "the sealed file is written");

  auto store = station::newTokenStoreAt(storeFile());
  auto loaded = store->Load();
  fuzz::require(loaded.ok(), "a readable file never fails the start");
  if (!loaded->has_value()) return 0;
  const station::Credentials& creds = **loaded;
  fuzz::require(fuzz::sendableToken(creds.Token), "a saved sign-in that is used has a token the station can send");

  const std::string kept = creds.toJson();
  fuzz::require(!store->Save(creds), "a sign-in is saved again");
  auto again = store->Load();
  fuzz::require(again.ok() && again->has_value() && (*again)->toJson() == kept, "a kept sign-in reads back the same");
  return 0;
}
