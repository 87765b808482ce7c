// msaa_reader <window handle> <out file>: reads a window's client object from another process, as a
// screen reader does (through COM's marshalling, not the window's own memory), and writes what it
// read to <out file> in UTF-8, one object a line: "<role> <state> <name>" for the object itself,
// then for each of its children. Exits 0 when it read the object, 1 when it could not, 2 on bad
// arguments. Windows only; elsewhere it exits 2.
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <oleacc.h>

#include "platform/windows/win_text.hpp"

namespace {

std::string utf8(const wchar_t* w) { return w ? winplat::shownUtf8(w) : std::string(); }

std::string line(IAccessible* acc, LONG id) {
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = id;
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  BSTR name = nullptr;
  const LONG r = SUCCEEDED(acc->get_accRole(child, &role)) && role.vt == VT_I4 ? role.lVal : -1;
  const LONG s = SUCCEEDED(acc->get_accState(child, &state)) && state.vt == VT_I4 ? state.lVal : -1;
  std::string text;
  if (SUCCEEDED(acc->get_accName(child, &name)) && name) {
    text = utf8(name);
    SysFreeString(name);
  }
  return std::to_string(r) + " " + std::to_string(s) + " " + text + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HWND h = reinterpret_cast<HWND>(static_cast<INT_PTR>(std::strtoll(argv[1], nullptr, 10)));
  if (!IsWindow(h)) return 1;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&acc))) ||
      !acc) {
    return 1;
  }
  std::string out = line(acc, CHILDID_SELF);
  LONG n = 0;
  if (SUCCEEDED(acc->get_accChildCount(&n))) {
    for (LONG i = 1; i <= n; ++i) out += line(acc, i);
  }
  acc->Release();
  CoUninitialize();
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}

#else
int main() { return 2; }
#endif
