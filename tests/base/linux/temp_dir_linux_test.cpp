// Private temporary folders on Linux: 0700 from the start, whoever else a folder is meant for.
#include "base/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "support/paths.hpp"

namespace {

namespace fs = std::filesystem;

// The same checks run for both Admit values, since the wider one must not loosen the mode here.
// Two calls with one prefix must give two folders, so the prefix is only the start of the name.
TEST(PrivateTempDir, IsThisUsersAloneAlsoWhenMeantForAnElevatedStep) {
  for (base::Admit admit : {base::Admit::ownerOnly, base::Admit::ownerAndAdmins}) {
    SCOPED_TRACE(static_cast<int>(admit));
    auto a = base::makePrivateTempDir("quarlo-private-test-", admit);
    auto b = base::makePrivateTempDir("quarlo-private-test-", admit);
    ASSERT_TRUE(a.ok()) << a.error().text();
    ASSERT_TRUE(b.ok()) << b.error().text();
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(a->filename().string().starts_with("quarlo-private-test-"));
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
    struct stat st{};
    ASSERT_EQ(::lstat(a->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 also covers the setuid, setgid and sticky bits, which must be clear.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_FALSE(base::removeAll(*a));
    EXPECT_FALSE(base::removeAll(*b));
  }
}

// A taken name is a successful Result holding Made::exists, so a caller can tell it from a real
// failure.
TEST(PrivateTempDir, ATakenNameIsNeverUsedNorFollowed) {
  fs::path dir = testing_support::tempDir("private");
  fs::path target = dir / "target";
  fs::create_directory(target);
  fs::create_directory_symlink(target, dir / "planted");
  for (const char* name : {"target", "planted"}) {
    auto made = base::detail::makePrivateDir(dir / name, base::Admit::ownerAndAdmins);
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(*made, base::detail::Made::exists) << name;
  }
  // Had the link been followed, something could have been created inside its target.
  EXPECT_TRUE(fs::is_empty(target));
  fs::remove_all(dir);
}

}  // namespace
