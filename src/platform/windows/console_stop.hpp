#pragma once
// The console handler's work, apart from the process-wide registration so tests can run it.
#include <windows.h>

#include "app/stop.hpp"

namespace app {

// Turns a console control event into a stop request. For a console close, log-off or shutdown it
// returns only once shutdown has finished (or nearly all the time Windows allows has passed),
// because Windows ends the process as soon as the handler returns. TRUE for the events it knows.
BOOL consoleStopEvent(StopRequests& requests, base::Clock& clock, DWORD type);

}  // namespace app
