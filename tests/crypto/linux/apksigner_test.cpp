// The verifier against Debian's apksigner itself, on every fixture as it is now (expected.txt
// records what apksigner said when the fixtures were made; this catches a stale record too).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/context.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "crypto/apk_verify.hpp"
#include "support/apk_fixtures.hpp"
#include "support/paths.hpp"

namespace {

using namespace apk_fixtures;

// Returns the digests in the order apksigner prints them; accepted is overwritten on each call,
// whatever its earlier value.
std::vector<std::string> apksignerDigests(const std::filesystem::path& apk, bool& accepted) {
  base::Command cmd;
  cmd.program = "apksigner";
  cmd.args = {"verify", "--print-certs", apk.string()};
  cmd.timeLimit = std::chrono::seconds(120);
  base::ProcessResult r = base::runProcess(base::Context::background(), cmd);
  // The exit code counts only if the process exited by itself, so any other ending is treated as
  // not accepted.
  accepted = r.ending == base::Ending::exited && r.exitCode == 0;
  std::vector<std::string> out;
  const std::string lead = "certificate SHA-256 digest: ";
  for (const std::string& line : base::split(r.out, "\n")) {
    std::size_t at = line.find(lead);
    // Both conditions are needed: the prefix skips digest lines that do not begin with a numbered
    // signer, and the search skips that signer's other lines.
    if (base::startsWith(line, "Signer #") && at != std::string::npos) out.push_back(base::trimSpace(line.substr(at + lead.size())));
  }
  return out;
}

// apksigner 31 gives what expected.txt records; the verifier agrees with it except on the
// fixtures of platform.txt, where apksigner 31 is still wrong (its faults, kept on record).
TEST(Apksigner, AgreesOnEveryFixtureButItsKnownFaults) {
  if (!std::filesystem::exists("/usr/bin/apksigner")) GTEST_SKIP() << "apksigner is not installed";
  std::filesystem::path dir = testing_support::tempDir("apksigner");
  std::vector<Expected> recorded = apksignerVerdicts();
  for (const Expected& e : expected()) {
    std::filesystem::path file = dir / e.file;
    std::ofstream(file, std::ios::binary) << load(e.file);
    bool accepted = false;
    std::vector<std::string> theirs = apksignerDigests(file, accepted);
    if (!accepted) theirs.clear();
    auto record = std::find_if(recorded.begin(), recorded.end(), [&](const Expected& r) { return r.file == e.file; });
    ASSERT_NE(record, recorded.end());
    EXPECT_EQ(theirs, record->digests) << e.file << ": expected.txt is stale";
    base::Result<crypto::ApkSigners> ours = crypto::verifyApk(load(e.file));
    std::vector<std::string> mine;
    if (ours.ok()) {
      for (const crypto::CertChain& chain : ours->signers) mine.push_back(sha256Hex(chain.at(0)));
    }
    EXPECT_EQ(mine, e.digests) << e.file << ": " << (ours.ok() ? "" : ours.error().text());
    if (e.apksignerDiffers) {
      EXPECT_NE(theirs, e.digests) << e.file << ": apksigner now agrees with the platform; drop it from platform.txt";
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
