#include <gtest/gtest.h>

#include "station/system_platform.hpp"

namespace station {
namespace {

// These machines have no USB bus: the platform must say so plainly, never pretend.
TEST(LinuxPlatform, WithoutThePhoneNothingIsBoundOrOpened) {
  auto platform = systemPlatform();
  const Identity logo{0x0482, 0x0aa4, -1, "Kyocera logo mode", "logo", ""};
  auto states = platform->Presence({logo});
  ASSERT_TRUE(states.ok()) << states.error().text();
  ASSERT_EQ(states->size(), 1u);
  if (states->front().Present) GTEST_SKIP() << "a phone in logo mode is plugged in";
  auto bound = platform->BindDriver(logo);
  ASSERT_TRUE(bound.ok()) << bound.error().text();
  EXPECT_FALSE(bound->OK);
  EXPECT_EQ(bound->Identity, "0482:0aa4");
  EXPECT_EQ(bound->Message, "Kyocera logo mode is not plugged in. " + logo.NotPresentHint());
  auto pipe = platform->OpenPipe(logo);
  ASSERT_FALSE(pipe.ok());
  // libusb itself may find no USB access at all on a computer without a bus.
  const std::string& text = pipe.error().text();
  EXPECT_TRUE(text == "Kyocera logo mode is not plugged in. " + logo.NotPresentHint() ||
              text.rfind("could not start USB access: ", 0) == 0)
      << text;
}

}  // namespace
}  // namespace station
