#include "app/entry.hpp"
#include "app/system.hpp"

int main(int argc, char** argv) {
  app::hardenProcess();
  return app::run(app::commandLineArgs(argc, argv));
}
