#pragma once
// Binding WinUSB on Windows: the station's side starts its own program again, elevated through the
// consent prompt (shellExecuteRunAs), and reads the result file the elevated copy writes; that
// copy (RunBindDriverChild) unpacks the libwdi driver installer into a folder only administrators
// can write, checks and loads it, and binds WinUSB through it. Apart from the platform so that
// each piece can be tested on its own under wine.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.hpp"
#include "base/error.hpp"
#include "station/driver_job.hpp"
#include "station/usb.hpp"

// The "libwdi" tree built into the program (libwdi.dll, libwdi.dll.sha256, LICENSE, README.md):
// the release's library, or the stand-in of test builds.
const base::EmbeddedTree& libwdiFiles();

namespace winplat {

inline constexpr auto kBindLimit = std::chrono::minutes(5);
inline constexpr DWORD kDeclinedCode = ERROR_CANCELLED;  // 1223: the dealer said no to the prompt

// Starts `program` with the "runas" verb (the consent prompt), its window hidden, waits for it up
// to `limit` and returns its exit code. A declined prompt is an error with the identity
// station::errBindDeclined carrying the system's text. Blocks the calling thread meanwhile. The
// start itself runs in a single-threaded COM apartment (ComApartment), the wait outside it.
base::Result<station::StepExit> shellExecuteRunAs(const std::filesystem::path& program, const std::string& params,
                                                  std::chrono::milliseconds limit);

// COM initialised apartment-threaded on the constructing thread for the object's life, as
// ShellExecuteEx asks of its callers (the start may go through shell extensions). A thread that is
// already in an apartment keeps it: only a successful initialisation is undone. Not movable: the
// thread that made it must end it.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // What CoInitializeEx said: S_OK, S_FALSE (already apartment-threaded), RPC_E_CHANGED_MODE (the
  // thread is in the multi-threaded apartment) or a failure.
  [[nodiscard]] HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// The parameters of the elevated copy: --bind-driver <identity> --result "<path>" and, with a
// GUID (already canonical), --interface-guid <GUID>.
std::string bindChildParams(const std::string& identity, const std::filesystem::path& result, const std::string& guid);

// One binding through the elevated copy of `program` (the running executable in the station).
base::Result<station::BindResult> bindDriverElevated(const std::filesystem::path& program, const station::Identity& id);
base::Result<station::BindResult> BindDriverElevated(const station::Identity& id);

// Writes `bytes` over the existing file at `path`, refusing a file that is a reparse point (a
// link) or that has other than exactly one hard link, and a file whose final path is not `path`
// (a folder on the way was swapped for a junction or a link: FILE_FLAG_OPEN_REPARSE_POINT covers
// only the last part of a path), so that an elevated writer never writes through somebody's link.
// `path` is the final path makeResultFile gave.
base::Error writeResultSafely(const std::filesystem::path& path, std::string_view bytes);

// Makes the empty result file at `path` (a new file: an existing one is an error) and returns its
// final path, taken from the handle that made it: what the elevated step is handed and holds its
// own opening to.
base::Result<std::filesystem::path> makeResultFile(const std::filesystem::path& path);

// The path the system resolves the open file to: every junction and link followed, long names,
// the letter case on disk; without the "\\?\" prefix (a share as "\\server\share\...").
base::Result<std::filesystem::path> finalPath(HANDLE file);

// Whether `opened` (a final path) names the same place as `expected`, both absolute: equal but
// for the letter case and a "\\?\" prefix on either. Pure; the file system is not asked.
bool sameFinalPath(std::wstring_view expected, std::wstring_view opened);

// The process token says it is elevated.
bool isElevated();

// A new folder under %SystemRoot%\Temp that only the system and administrators can open.
base::Result<std::filesystem::path> secureTempDir();

// libwdi's records, laid out as its public structures.
struct wdiDeviceInfo {
  wdiDeviceInfo* Next;
  unsigned short VID;
  unsigned short PID;
  BOOL IsComposite;
  unsigned char MI;
  char* Desc;
  char* Driver;
  char* DeviceID;
  char* HardwareID;
  char* CompatibleID;
  char* UpperFilter;
  UINT64 DriverVersion;
};
struct wdiOptionsCreateList {
  BOOL ListAll;
  BOOL ListHubs;
  BOOL TrimWhitespaces;
};
struct wdiOptionsPrepareDriver {
  int DriverType;
  char* VendorName;
  char* DeviceGUID;
  BOOL DisableCat;
  BOOL DisableSigning;
  char* CertSubject;
  BOOL UseWCIDDriver;
  BOOL ExternalINF;
};
struct wdiOptionsInstallDriver {
  HWND HWnd;
  BOOL InstallFilterDriver;
  UINT PendingInstallTimeout;
};

// The loaded library and its five entry points. Unloads it when destroyed.
class libwdi {
 public:
  libwdi() = default;
  libwdi(const libwdi&) = delete;
  libwdi& operator=(const libwdi&) = delete;
  ~libwdi();

  HMODULE dll = nullptr;
  int (*createList)(wdiDeviceInfo**, wdiOptionsCreateList*) = nullptr;
  int (*destroyList)(wdiDeviceInfo*) = nullptr;
  int (*prepare)(wdiDeviceInfo*, const char*, const char*, wdiOptionsPrepareDriver*) = nullptr;
  int (*install)(wdiDeviceInfo*, const char*, const char*, wdiOptionsInstallDriver*) = nullptr;
  const char* (*strerror)(int) = nullptr;

  // Binds WinUSB to the identity's device, preparing the driver package under `work`; `guid` is
  // the canonical interface GUID or empty. Every outcome is a result, never an error.
  [[nodiscard]] station::BindResult bindWinUSB(const std::filesystem::path& work, const station::Identity& id,
                                               const std::string& guid) const;
  // libwdi's own words for a result code.
  [[nodiscard]] std::string errorText(int code) const;
};

// The text as a NUL-ended byte string; nothing when the text holds a NUL byte.
std::optional<std::vector<char>> cstr(std::string_view text);

// Unpacks "libwdi/libwdi.dll" of `files` into a new secureTempDir after checking it against
// "libwdi/libwdi.dll.sha256", checks the written file again and loads it by full path (its
// dependencies only from its own folder and the system folder). `dir` is set as soon as the
// folder exists, also on failure: the caller deletes it (after the library is unloaded).
base::Result<std::unique_ptr<libwdi>> loadLibwdi(const base::EmbeddedTree& files, std::filesystem::path& dir);

}  // namespace winplat
