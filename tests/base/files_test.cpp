/*
 * Round-trips files through the plain and the atomic writer in a temporary directory of the
 * fixture's own, and checks removal. The writers and removeAll return an error that is true on
 * failure, so ASSERT_FALSE and EXPECT_FALSE here mean success.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/paths.hpp"

namespace base {
namespace {

class Files : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well; a removal error is dropped so that it can't hide the
  // test's own result.
  void TearDown() override { (void)removeAll(dir_); }
  fs::path dir_ = testing_support::tempDir("files");
};

TEST_F(Files, BytesRoundTripUnchanged) {
  // Line ends, a NUL and a Ctrl-Z must survive: Windows' text mode would alter each of them.
  const std::string data("line\r\nnext\n\0mid\x1a" "end", 20);
  fs::path path = dir_ / "blob.bin";
  ASSERT_FALSE(writeFile(path, data)) << "write";
  auto back = readFile(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, data);
}

TEST_F(Files, AtomicWriteReplacesAnExistingFileAndLeavesNoTemporary) {
  fs::path path = dir_ / "state.json";
  ASSERT_FALSE(writeFileAtomic(path, "old contents that are longer"));
  // The new text is shorter than the old, so any bytes left over from the first write would show.
  ASSERT_FALSE(writeFileAtomic(path, "new"));
  auto back = readFile(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, "new");
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
}

TEST_F(Files, Utf8NamesWorkAndShowInErrors) {
  fs::path path = dir_ / fs::path(u8"caf\u00e9 \u00fcber.txt");
  ASSERT_FALSE(writeFileAtomic(path, "x"));
  auto back = readFile(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, "x");

  auto missing = readFile(dir_ / fs::path(u8"fehlt-\u00e9.txt"));
  ASSERT_FALSE(missing.ok());
  // The bytes C3 A9 are é in UTF-8: error texts carry names in that encoding.
  EXPECT_NE(missing.error().text().find("fehlt-\xC3\xA9.txt"), std::string::npos) << missing.error().text();
}

TEST_F(Files, RemoveAllTakesTreesAndMissingPaths) {
  ASSERT_FALSE(writeFile(dir_ / "a.txt", "a"));
  fs::create_directories(dir_ / "sub" / "deeper");
  ASSERT_FALSE(writeFile(dir_ / "sub" / "deeper" / "b.txt", "b"));
  EXPECT_FALSE(removeAll(dir_ / "sub"));
  EXPECT_FALSE(fs::exists(dir_ / "sub"));
  // A path that does not exist counts as already removed.
  EXPECT_FALSE(removeAll(dir_ / "never-was"));
}

}  // namespace
}  // namespace base
