#pragma once
// What the install flow's tests and the install job's tests share: a development service that
// serves signed fixture APKs as the three parts and knows two handsets (a full install on
// "E4610", the simple path on "LM-Y120"), the certificate table that accepts them, and phones
// scripted to go through a whole install.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "installer/known_packages.hpp"
#include "devservice/dev_service.hpp"
#include "support/scripted_phone.hpp"

namespace testing_support {

// The fixture APK every part is served as, and the table that accepts its signer for all three
// families.
std::string fixtureBuild();
installer::KnownPackages fixtureSigners();

// "E4610": the full install (launcher version code 60, all four levels, email allowed), lane
// "kyocera". "LM-Y120": the simple path, lane "lg", package "com.android.cts.tamselphone".
// Both builds and both parts are served as fixtureBuild().
nlohmann::json fullArtifact();
nlohmann::json simpleArtifact();
void serveBuilds(devservice::Service& svc);
// A development service on loopback that serves them.
std::unique_ptr<devservice::Service> startServingBuilds();

// "dumpsys package" of an installed app signed with the build's release signature.
std::string packageDump(const std::string& package, const std::string& version);
// A launcher that answers the public-key broadcast with a 294-byte key.
std::string publicKeyAnswer();
inline constexpr const char* kBroadcastOK = "Broadcasting: Intent { flg=0x400000 }\nBroadcast completed: result=1\n";

// A phone with nothing of ours on it, no device owner and no account, that answers every command
// of a full install of fullArtifact() as a good phone does; its own serial is `own`.
void scriptFreshPhone(ScriptedPhone& phone, const std::string& serial, const std::string& own);
// A phone whose launcher owns it already with every part at the wanted version.
void scriptOwnedPhone(ScriptedPhone& phone, const std::string& serial, const std::string& own);
// A phone that takes the simple path's app and passes the five checks without an owner.
void scriptSimplePhone(ScriptedPhone& phone, const std::string& serial, const std::string& own);

}  // namespace testing_support
