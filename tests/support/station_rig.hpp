#pragma once
// The pieces of a whole station run against the development service that the hardening tests,
// the install test and the install benchmark put together the same way: a dealer who answers
// every question, a runner made for simulated installs, the client's settings, and a dealer's
// computer already signed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devservice/dev_service.hpp"
#include "installer/known_packages.hpp"
#include "station/askers.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/jobs.hpp"

namespace testing_support {

// Says yes to the email question and no to the texts, and takes the simple phone as it is.
class EasyDealer final : public station::LevelAsker, public station::SimplePhoneAsker {
 public:
  installer::Answer AskEmail(const std::string&) override { return installer::Answer::yes; }
  installer::Answer AskTexts(const std::string&, bool) override { return installer::Answer::no; }
  void Tamselized(std::int64_t, const std::string&) override {}
  void LevelRefused(const std::string&) override {}
  installer::SimpleAnswer AskSimplePhone(const std::string&) override { return {true, true}; }
};

// The client's settings for a run against `svc`: no picture folder, and a browser that opens
// nothing.
inline station::Config serviceConfig(const devservice::Service& svc) {
  return {svc.url(), "0.6.0", "shop-pc", "machine-1", "", [](const std::string&) { return base::Error(); }};
}

// What a runner needs for installs on simulated phones: `adb` (the phone simulator), no other
// adb program to look for, the test builds' signers, `dealer` answering its questions, and no
// proxy on the way to the loopback service.
template <class Dealer>
station::JobsDeps simulatedInstallDeps(const installer::ADB& adb, const installer::KnownPackages& signers, Dealer& dealer) {
  return {.adb = &adb,
          .askSimple = &dealer,
          .askLevel = &dealer,
          .installerLink = {.options = {.proxy = nullptr}},
          .signers = &signers,
          .bridgeUp = [] { return false; }};
}

// A dealer's computer added to the service and saved in `store` as this computer's sign-in.
inline devservice::StationInfo addSignedInDealer(devservice::Service& svc, station::Store& store) {
  devservice::StationInfo st = svc.addStation(devservice::Account::dealer);
  if (base::Error err = store.Save({st.token, st.id, st.name, st.accountName, st.dealerNumber, svc.url(), false})) {
    ADD_FAILURE() << "the sign-in was not saved: " << err.text();
  }
  return st;
}

}  // namespace testing_support
