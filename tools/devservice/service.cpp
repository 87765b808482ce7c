// The service itself lives with the test support, which drives it in-process; the program builds
// the same source.
#include "../../tests/support/dev_service.cpp"
