// See service.cpp.
#include "../../tests/support/dev_service_logo.cpp"
