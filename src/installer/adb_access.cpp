/*
 * Builds the device-addressed shell command, but only after checkShellCommand has accepted the
 * caller's serial and arguments, and hands it to run.
 */
#include "installer/adb_access.hpp"

#include "installer/shell_safety.hpp"

namespace installer {

AdbOutput shell(const AdbRunner& adb, const base::Ctx& ctx, std::string_view serial,
                std::vector<std::string> args, base::Duration limit) {
  if (base::Error err = checkShellCommand(serial, args)) return {"", err};
  args.insert(args.begin(), {"-s", std::string(serial), "shell"});
  return adb.run(ctx, limit, args);
}

}  // namespace installer
