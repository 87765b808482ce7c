// phonesimd: the phone simulator's device daemon, reached by Debian's adb with
// "adb connect 127.0.0.1:PORT". See tools/phonesim/README.md.
#include <cstdio>
#include <string>

#include "daemon.hpp"
#include "phonesim/core/os.hpp"

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr,
               "phonesimd: %s\n"
               "usage: phonesimd [--serial SERIAL] [--port PORT] [--address 127.0.0.1]\n"
               "The description and the call log come from PHONESIM_CONFIG and PHONESIM_LOG, as for phonesim.\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  phonesimd::Options o;
  auto args = phonesim::os::arguments(argc, argv);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option takes a value, so this check comes before the name is looked at: a lone --help
    // is reported as needing a value, not as unknown.
    if (i + 1 >= args.size()) return usage(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--serial") {
      o.serial = v;
    } else if (a == "--address") {
      o.address = v;
    } else if (a == "--port") {
      try {
        size_t used = 0;
        o.port = std::stoi(v, &used);
        // stoi stops at the first character that is no digit: 80x gives 80 with 2 of 3 characters
        // used. That and unparsable text become -1, so the one range check below rejects them
        // along with 70000.
        if (used != v.size()) o.port = -1;
      } catch (const std::exception&) {
        o.port = -1;
      }
      if (o.port < 0 || o.port > 65535) return usage("bad port " + v);
    } else {
      return usage("unknown option " + a);
    }
  }
  // Looked up after the options, so a bad option is reported first.
  o.paths = phonesim::findPaths();
  if (o.paths.config.empty()) return usage("no phone description: set PHONESIM_CONFIG");
  return phonesimd::serve(o);
}
