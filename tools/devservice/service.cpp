// The service itself lives with the test support, which drives it in-process; the program builds
// the same sources (service.cpp, service_socket.cpp, service_pages.cpp here).
#include "../../tests/support/dev_service.cpp"
