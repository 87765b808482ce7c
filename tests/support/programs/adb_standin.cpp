// A stand-in for adb that knows no phones. Builds that are not given the real platform-tools
// embed it as adb, so the station can start, ask for the version, start and stop the server and
// list an empty set of devices. Anything that needs a phone fails the way adb does without one,
// plus a line saying that this is the stand-in.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kStandinNote =
    "adb stand-in: this build embeds a stand-in adb without phones (see platform-tools/README.md)";

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n%s\n", message.c_str(), std::string(kStandinNote).c_str());
  return 1;
}

bool needsPhone(std::string_view command) {
  static const std::set<std::string_view> commands{
      "shell", "install", "install-multiple", "uninstall", "push", "pull", "sync", "get-state",
      "get-serialno", "get-devpath", "wait-for-device", "reboot", "root", "unroot", "remount",
      "forward", "reverse", "logcat", "bugreport", "tcpip", "usb", "jdwp", "emu", "sideload"};
  return commands.contains(command) || command.starts_with("wait-for-");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Options that only say where the server listens change nothing for a server without phones.
  std::size_t i = 0;
  while (i < args.size()) {
    if ((args[i] == "-P" || args[i] == "-H" || args[i] == "-L") && i + 1 < args.size()) {
      i += 2;
    } else if (args[i] == "-a") {
      i += 1;
    } else {
      break;
    }
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
  if (args.empty()) return fail("adb: no command given");

  const std::string_view command = args[0];
  const std::size_t extra = args.size() - 1;
  if ((command == "version" || command == "--version") && extra == 0) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::absolute(argv[0], ec);
    std::printf("Android Debug Bridge version 1.0.41\nVersion 0.0.0-standin\nInstalled as %s\n",
                (ec ? std::string(argv[0]) : self.string()).c_str());
    return 0;
  }
  if ((command == "start-server" || command == "kill-server") && extra == 0) return 0;
  if (command == "devices" && (extra == 0 || (extra == 1 && args[1] == "-l"))) {
    std::printf("List of devices attached\n\n");
    return 0;
  }
  if (command == "-s" || command == "-t" || command == "-d" || command == "-e" || needsPhone(command)) {
    return fail("error: no devices/emulators found");
  }
  std::string shown;
  for (std::string_view a : args) shown += (shown.empty() ? "" : " ") + std::string(a);
  return fail("adb: unknown command " + shown);
}
