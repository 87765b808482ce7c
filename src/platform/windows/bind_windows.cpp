// The station's side of binding WinUSB: the elevated copy of the program and what it leaves behind.
#include "platform/windows/bind_windows.hpp"

#include <objbase.h>
#include <shellapi.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/win_util.hpp"
#include "station/driver_job.hpp"

namespace winplat {

ComApartment::ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

ComApartment::~ComApartment() {
  if (SUCCEEDED(result_)) CoUninitialize();
}

base::Result<station::StepExit> shellExecuteRunAs(const std::filesystem::path& program, const std::string& params,
                                                  std::chrono::milliseconds limit) {
  std::wstring file = program.wstring();
  auto wideArgs = toWide(params);
  if (!wideArgs) return base::Error("could not start the driver step: its arguments are not UTF-8 text");
  const std::wstring& args = *wideArgs;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_HIDE;
  BOOL started = FALSE;
  DWORD code = ERROR_SUCCESS;
  {
    // For the start only (SEE_MASK_NOASYNC: it is over when the call returns), so that the wait
    // below blocks no apartment. A thread already in the multi-threaded one is tried as it is.
    ComApartment com;
    started = ShellExecuteExW(&info);
    code = started ? ERROR_SUCCESS : GetLastError();
  }
  if (!started) {
    base::Error err = lastError("ShellExecuteEx", code);
    if (code == kDeclinedCode) return base::Error::wrapTextAs(station::errBindDeclined, err.text(), err);
    return base::Error::wrap("could not start the driver step", err);
  }
  if (!info.hProcess) return base::Error("the driver step started without a process handle");
  base::win::Handle process(info.hProcess);
  DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count()));
  if (waited == WAIT_TIMEOUT) {
    // An elevated process cannot be ended from here; it has its own limits and ends by itself.
    return base::Error("the driver step did not finish within " + base::durationText(limit));
  }
  if (waited != WAIT_OBJECT_0) return lastError("waiting for the driver step", GetLastError());
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) return lastError("reading the driver step's exit code", GetLastError());
  return station::StepExit{exitCode};
}

// Only the path is quoted, because it may contain spaces. The identity and the GUID go in bare, so
// each must be a single word.
std::string bindChildParams(const std::string& identity, const std::filesystem::path& result, const std::string& guid) {
  std::string params = "--bind-driver " + identity + " --result \"" + base::utf8Text(result) + "\"";
  if (!guid.empty()) params += " --interface-guid " + guid;
  return params;
}

base::Result<station::BindResult> bindDriverElevated(const std::filesystem::path& program, const station::Identity& id) {
  return station::bindThroughChild(
      id,
      [&](const std::string& identity, const std::filesystem::path& result, const std::string& guid) {
        return shellExecuteRunAs(program, bindChildParams(identity, result, guid), kBindLimit);
      },
      station::kPromptDeclined, makeResultFile);
}

base::Result<station::BindResult> BindDriverElevated(const station::Identity& id) {
  // When the buffer is too small, GetModuleFileNameW cuts the path and returns the buffer's size,
  // so n >= buf.size() means a cut path and not a long one.
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return lastError("could not find this program's file", GetLastError());
  // Drops the unused NULs, which would otherwise become part of the path.
  buf.resize(n);
  return bindDriverElevated(std::filesystem::path(buf), id);
}

namespace {
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUNCPrefix = L"\\\\?\\UNC\\";

// The path without the "\\?\" prefix that GetFinalPathNameByHandle puts before it.
std::wstring withoutLongPrefix(std::wstring_view path) {
  if (path.size() >= kLongUNCPrefix.size() &&
      CompareStringOrdinal(path.data(), static_cast<int>(kLongUNCPrefix.size()), kLongUNCPrefix.data(),
                           static_cast<int>(kLongUNCPrefix.size()), TRUE) == CSTR_EQUAL) {
    return L"\\\\" + std::wstring(path.substr(kLongUNCPrefix.size()));
  }
  if (path.starts_with(kLongPrefix)) return std::wstring(path.substr(kLongPrefix.size()));
  return std::wstring(path);
}
}  // namespace

base::Result<std::filesystem::path> finalPath(HANDLE file) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(file, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return lastError("GetFinalPathNameByHandle", GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(withoutLongPrefix(buf));
    }
    buf.assign(n, L'\0');  // n counts the ending NUL when the buffer was too small
  }
}

bool sameFinalPath(std::wstring_view expected, std::wstring_view opened) {
  std::wstring a = withoutLongPrefix(expected), b = withoutLongPrefix(opened);
  if (a.empty() || b.empty()) return false;
  // File names compare as the file system does: ordinal, letter case aside.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

base::Result<std::filesystem::path> makeResultFile(const std::filesystem::path& path) {
  // A new file only: whatever sits at the name already (somebody's link) is never opened. Its
  // access list comes from the folder, which lets the administrators in.
  base::win::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return lastError("CreateFile " + base::utf8Text(path), GetLastError());
  // From the handle that made it, so that the name handed on is this very file's, wherever a
  // folder on the way leads.
  return finalPath(file.get());
}

base::Error writeResultSafely(const std::filesystem::path& path, std::string_view bytes) {
  // The link itself is opened, never what it points to, and nobody else may open it meanwhile.
  base::win::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return lastError("could not open the result file", GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return lastError("could not read the result file", GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks != 1 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    return base::Error("the result file is a link — refusing to write through it");
  }
  // The folders on the way were followed, junctions and links included: the file opened must be
  // the one the station made, at the very path it handed over.
  std::wstring full(32768, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return lastError("could not read the result file's path", GetLastError());
  full.resize(n);
  auto opened = finalPath(file.get());
  if (!opened.ok()) return base::Error::wrap("could not read the result file's path", opened.error());
  if (!sameFinalPath(full, opened->native())) {
    return base::Error("the path to the result file leads elsewhere (" + base::utf8Text(*opened) +
                       ") — refusing to write through a link");
  }
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
    return lastError("could not empty the result file", GetLastError());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr)) {
      return lastError("could not write the result file", GetLastError());
    }
    done += wrote;
  }
  return base::Error();
}

bool isElevated() {
  HANDLE raw = nullptr;
  // A token that cannot be opened or queried counts as not elevated.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  base::win::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

}  // namespace winplat

namespace station {

int RunBindDriverChild(const std::string& identity, const std::string& resultPath, const std::string& interfaceGUID) {
  // Before anything can load a library: never from the current folder or the PATH.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  BindStepSeams seams;
  seams.elevated = winplat::isElevated;
  seams.notElevated = "Windows did not give the driver step admin rights.";
  seams.writeResult = winplat::writeResultSafely;
  seams.bind = [](const Identity& id, const std::string& guid) {
    // The folder's path lives outside the inner block because it is needed after the library is
    // gone: Windows does not delete a DLL file that is still loaded.
    std::filesystem::path dir;
    BindResult r;
    {
      auto lib = winplat::loadLibwdi(libwdiFiles(), dir);
      // A library that fails to load becomes an unsuccessful result carrying the error's text, so
      // the step still has something to report.
      r = lib.ok() ? (*lib)->bindWinUSB(dir, id, guid) : BindResult{id.String(), false, false, "", lib.error().text()};
    }  // unloaded before its folder goes
    // The path is still empty if loading failed before the folder was made. A failed removal is
    // ignored and does not change the result of the binding.
    if (!dir.empty()) (void)base::removeAll(dir);
    return r;
  };
  return runBindStep(identity, resultPath, interfaceGUID, seams);
}

std::string LibwdiLicense() {
  auto text = libwdiFiles().read("libwdi/LICENSE");
  // A tree without the license gives an empty string, not an error.
  if (!text.ok()) return {};
  return std::string(reinterpret_cast<const char*>(text->data()), text->size());
}

}  // namespace station
