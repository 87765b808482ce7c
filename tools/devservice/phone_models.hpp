#pragma once
// Phones of the models the station sets up, as phone simulator descriptions
// (tools/phonesim/README.md): one description per model serves every test and benchmark that
// needs a whole phone, from adb's device list to a finished install.
//
//   Sim sim({{"phones", {phone_models::phone(phone_models::Model::kyoceraE4610, "KY0001")}}});
//
// A phone comes as from the shop: no device owner, no accounts, the maker's own apps, adb
// debugging allowed. It installs the development service's test builds (matched by their SHA-256,
// devservice::testBuilds()) as the packages they are, signed with the build's release signature
// (settings "release_signature"), each asking for the permissions its app asks for; the launcher's
// receivers answer its key and provisioning broadcasts once it is installed and switched on. The
// LG Classic refuses builds under the maker's own names the way it does, with
// INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES. Tests change the returned JSON (accounts, a
// device owner, rules that unplug the phone or refuse an install) before describing it.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev_service.hpp"

namespace phone_models {

using nlohmann::json;

enum class Model {
  kyoceraE4610,  // Kyocera DuraXV, Android 9
  lgClassic,     // LG Classic (LM-Y120), Android 8.1
};

// The Base64 public key the phone's launcher gives (256 bytes).
std::string launcherKey();

// A phone of the model with this serial that takes the given builds.
json phone(Model model, const std::string& serial,
           const std::vector<devservice::Build>& builds = devservice::testBuilds());

// The install rule that makes the phone refuse the build of this package with the package
// manager's status line `failure` ("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"); put it
// before the phone's own rules: json["installs"].insert(begin, refuseInstall(...)).
json refuseInstall(const std::string& package, const std::string& failure,
                   const std::vector<devservice::Build>& builds = devservice::testBuilds());

}  // namespace phone_models
