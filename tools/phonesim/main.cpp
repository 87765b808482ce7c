// phonesim: a stand-in for the adb program, answering from a JSON description of phones. See
// README.md beside this file for the description's form.
#include "adb.hpp"
#include "phonesim/core/os.hpp"

int main(int argc, char** argv) {
  phonesim::os::binaryStdio();
  return phonesim::adbMain(phonesim::os::arguments(argc, argv));
}
