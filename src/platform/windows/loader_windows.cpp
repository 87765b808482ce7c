// What Windows' loader reads of the program before main runs, and where delay-loaded DLLs come
// from.
//
// The static import table holds only KnownDLLs, which Windows always maps from the system folder.
// The other system DLLs the program uses (CRYPT32.dll, WINUSB.DLL, OLEACC.dll;
// cmake/DelayLoad.cmake) are delay-loaded at their first call, and the hook below loads them from
// the system folder only: the program's own folder is the per-user install folder, which any
// program running as the dealer can write, and the elevated driver step runs this same file. Both symbols are kept by
// the linker on request (--require-defined in CMakeLists.txt), as nothing refers to them.
#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI loadFromSystemFolder(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  if (HMODULE dll = LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return reinterpret_cast<FARPROC>(dll);
  }
  // Answering null would let the helper fall back to the ordinary search, program folder first:
  // end the call as a DLL that cannot be found ends it.
  ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
  return nullptr;
}

}  // namespace

extern "C" {

// mingw-w64's delay-load helper asks this hook before it loads a DLL.
PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;

// The image's load configuration. Its DependentLoadFlags (the header's Reserved1 field) tell the
// loader of Windows 10 1607 and later to resolve the static imports from the system folder only,
// a second wall behind the import table's KnownDLLs. Nothing else is set: no security cookie (the
// compiler does not use one), no exception-handler table (x64 keeps its own), no control flow
// guard.
// Constant-initialised: the loader reads it before any of the program's code has run.
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32,
};

}  // extern "C"
