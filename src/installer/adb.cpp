/*
 * Unpacks the embedded adb tool and runs it as a child process with a time limit. Extract comes
 * first: it fills a private temporary folder and returns an ADB holding the tool's path, the
 * folder and the clock, and Cleanup later deletes that folder. Shell, Install and StartServer go
 * through run, whereas ShellStdin calls runChild directly to feed in a script. On a timeout or
 * failure, the Output returned still carries what the child printed.
 */
#include "installer/adb.hpp"

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/temp_dir.hpp"
#include "base/text.hpp"
#include "installer/shell_safety.hpp"

namespace installer {

namespace {

constexpr std::string_view embeddedFolder = "platform-tools";

std::string utf8(const std::filesystem::path& p) { return base::utf8Text(p); }
std::filesystem::path fromUtf8(std::string_view s) { return base::pathFromUtf8(s); }

struct Ran {
  base::ProcessResult result;
  bool timedOut = false;
};

// One adb child under `limit`, its output in one buffer in the order written.
Ran runChild(const ADB& adb, const base::Ctx& ctx, base::Duration limit, std::vector<std::string> args,
             const std::string* input) {
  auto [limited, release] = base::Context::withTimeout(ctx, *adb.clock, limit);
  base::Command cmd;
  cmd.program = adb.Path;
  cmd.args = std::move(args);
  cmd.env = ADB::Env(base::processEnvironment());
  cmd.output = base::Output::combined;
  cmd.window = base::Window::hidden;
  // A pointer tells "no input" (null) from an empty script, which is still passed on.
  if (input) cmd.input = *input;
  Ran ran;
  ran.result = base::runProcess(limited, cmd);
  // Asked of the context, not of the child: a deadline counts even when the child got to exit.
  ran.timedOut = limited->err().is(base::errDeadlineExceeded);
  // Comes after timedOut has been read, so that releasing the context cannot influence the answer.
  release();
  return ran;
}

}  // namespace

Output ADB::run(const base::Ctx& ctx, base::Duration limit, const std::vector<std::string>& args) const {
  if (Path.empty()) return {"", base::Error("adb was not extracted")};
  Ran ran = runChild(*this, ctx, limit, args, nullptr);
  base::ProcessResult& r = ran.result;
  std::string joined = base::join(args, " ");
  // Tested before r.error, so a run that hit its limit is reported as a timeout even if the child
  // also returned an error.
  if (ran.timedOut) {
    return {std::move(r.out),
            base::Error::wrapText(base::cat("adb ", joined, " timed out after ", base::durationText(limit)),
                                  base::Error(base::errDeadlineExceeded))};
  }
  if (r.error) {
    // The message quotes r.out, so it must be built before the next line moves that text away.
    std::string text = base::cat("adb ", joined, " failed: ", r.error.text(), ": ", base::trimSpace(r.out));
    return {std::move(r.out), base::Error::wrapText(std::move(text), r.error)};
  }
  return {std::move(r.out), base::Error()};
}

Output ADB::Shell(const base::Ctx& ctx, std::string_view serial, const std::vector<std::string>& args) const {
  // adb passes the words after "shell" to the device's shell, which parses them again, so they are
  // checked before a child is started.
  if (base::Error err = checkShellCommand(serial, args)) return {"", err};
  std::vector<std::string> all = {"-s", std::string(serial), "shell"};
  all.insert(all.end(), args.begin(), args.end());
  return run(ctx, shellLimit, all);
}

Output ADB::Install(const base::Ctx& ctx, std::string_view serial, const std::filesystem::path& apk) const {
  // -r replaces an installed app and keeps its data; -d permits a lower version code.
  return run(ctx, installLimit, {"-s", std::string(serial), "install", "-r", "-d", utf8(apk)});
}

Output ADB::ShellStdin(const base::Ctx& ctx, std::string_view serial, std::string_view script) const {
  if (base::Error err = checkSerial(serial)) return {"", err};
  if (Path.empty()) return {"", base::Error("adb was not extracted")};
  std::string input(script);
  Ran ran = runChild(*this, ctx, shellLimit, {"-s", std::string(serial), "shell"}, &input);
  base::ProcessResult& r = ran.result;
  if (ran.timedOut) {
    return {std::move(r.out), base::Error::wrapText("adb shell timed out", base::Error(base::errDeadlineExceeded))};
  }
  if (r.error) return {std::move(r.out), base::Error::wrap("adb shell failed", r.error)};
  return {std::move(r.out), base::Error()};
}

base::Error ADB::StartServer(const base::Ctx& ctx) const { return run(ctx, startServerLimit, {"start-server"}).err; }

base::Error ADB::Cleanup() const {
  // An empty Dir means there is no extracted folder, so there is nothing to delete.
  if (Dir.empty()) return base::Error();
  return base::removeAll(Dir);
}

std::vector<std::string> ADB::Env(std::vector<std::string> env) {
  env.emplace_back("ADB_MDNS=0");
  return env;
}

base::Result<ADB> Extract(const base::EmbeddedTree& tree, base::Clock& clock) {
  auto dir = base::makePrivateTempDir("quarlo-installer-");
  if (!dir.ok()) return dir.error();
  // Once the folder exists, each failing return goes through here so that no half-filled folder
  // stays behind. The result of the removal is dropped in favour of the first error.
  auto fail = [&](base::Error err) -> base::Result<ADB> {
    (void)base::removeAll(*dir);
    return err;
  };
  auto entries = tree.list(embeddedFolder);
  if (!entries.ok()) return fail(base::Error::wrap("this build has no adb inside it", entries.error()));

  // adb loads its two DLLs from beside itself on Windows, so every file goes into the one folder.
  std::filesystem::path tool;
  int written = 0;
  for (const base::EmbeddedEntry& entry : *entries) {
    if (entry.folder) continue;
    auto data = tree.read(base::cat(embeddedFolder, "/", entry.name));
    if (!data.ok()) return fail(data.error());
    std::filesystem::path target = *dir / fromUtf8(entry.name);
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    // Owner-only permissions include the execute bit, without which adb could not be started on
    // Unix-like systems.
    if (base::Error err = base::writeFile(target, bytes, std::filesystem::perms(0700))) return fail(err);
    ++written;
    if (entry.name == "adb.exe" || entry.name == "adb") tool = target;
  }
  // Files may have been written without either adb name among them; the count in the message tells
  // that case from an empty folder.
  if (tool.empty()) return fail(base::Error(base::cat("this build has no adb inside it (", written, " files embedded)")));
  // The ADB keeps only a pointer to the clock, which runChild dereferences, so the clock must
  // outlive it.
  return ADB{tool, *dir, &clock};
}

}  // namespace installer
