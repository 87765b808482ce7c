/*
 * Checks that a pin is Base64 text of 32 bytes derived from a certificate's public key, and that a
 * sensor given known pins turns the chains it observes into an empty, "pinned" or "inspected"
 * state.
 */
#include "installer/pin_sensor.hpp"

#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "support/test_pki.hpp"

namespace installer {
namespace {

using testing_support::pemToDer;
using testing_support::testPki;

TEST(PinSensor, PinIsTheDigestOfThePublicKeyNotOfTheCertificate) {
  const std::string ca = pemToDer(testPki().caPem());
  const std::string pin = spkiPin(ca);
  ASSERT_EQ(crypto::fromBase64(pin).value_or("").size(), 32u);
  // A digest of the whole certificate would also be 32 bytes long, so the size check cannot tell
  // the two apart.
  EXPECT_NE(pin, crypto::base64(crypto::sha256(ca)));
  EXPECT_EQ(spkiPin("not a certificate"), "");
}

// The steps build on one sensor, so their order matters: the last observation repeats the first,
// yet must give a different state.
TEST(PinSensor, StateFollowsTheChainsSeen) {
  const std::string leaf = pemToDer(testing_support::localhostCert().certPem);
  const std::string root = pemToDer(testPki().caPem());
  PinSensor sensor(settings::Pairs{{spkiPin(root), "Test root"}});
  EXPECT_EQ(sensor.state(), "");
  sensor.observe({leaf, root});
  EXPECT_EQ(sensor.state(), "pinned");
  sensor.observe({leaf});  // a chain that never reached the pinned root
  EXPECT_EQ(sensor.state(), "inspected");
  sensor.observe({leaf, root});
  EXPECT_EQ(sensor.state(), "inspected");  // once inspected, the job's connection stays so
}

}  // namespace
}  // namespace installer
