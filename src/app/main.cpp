#include "base/log.hpp"

int main() {
  base::logLine("the station is not built yet");
  return 0;
}
