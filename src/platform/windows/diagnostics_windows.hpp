#pragma once
// Where a windowed program's diagnostics go (app::connectDiagnostics), apart from the process-wide
// attach so tests can ask it about handles of their own.
#include <windows.h>

namespace winplat {

// Whether a standard handle points somewhere other than a console: a file, a pipe, the null
// device (`2> NUL` is the parent's choice too). False for a console's handle and for none.
bool redirectedHandle(HANDLE h);

}  // namespace winplat
