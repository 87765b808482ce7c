#include "installer/adb_access.hpp"

namespace installer {

AdbOutput shell(const AdbRunner& adb, const base::Ctx& ctx, std::string_view serial,
                std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", std::string(serial), "shell"});
  return adb.run(ctx, shellLimit, args);
}

}  // namespace installer
