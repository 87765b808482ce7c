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
#include "station/usb.hpp"

// The "libwdi" tree built into the program (libwdi.dll, libwdi.dll.sha256, LICENSE, README.md):
// the release's library, or the stand-in of test builds.
const base::EmbeddedTree& libwdiFiles();

namespace winplat {

inline constexpr auto kBindLimit = std::chrono::minutes(5);
inline constexpr DWORD kDeclinedCode = ERROR_CANCELLED;  // 1223: the dealer said no to the prompt

// Starts `program` with the "runas" verb (the consent prompt), its window hidden, waits for it up
// to `limit` and returns its exit code. A declined prompt is an error with the identity
// station::errBindDeclined carrying the system's text. Blocks the calling thread meanwhile.
base::Result<int> shellExecuteRunAs(const std::filesystem::path& program, const std::string& params,
                                    std::chrono::milliseconds limit);

// The parameters of the elevated copy: --bind-driver <identity> --result "<path>" and, with a
// GUID (already canonical), --interface-guid <GUID>.
std::string bindChildParams(const std::string& identity, const std::filesystem::path& result, const std::string& guid);

// One binding through the elevated copy of `program` (the running executable in the station).
base::Result<station::BindResult> bindDriverElevated(const std::filesystem::path& program, const station::Identity& id);
base::Result<station::BindResult> BindDriverElevated(const station::Identity& id);

// Writes `bytes` over the existing file at `path`, refusing a file that is a reparse point (a
// link) or that has other than exactly one hard link, so that an elevated writer never writes
// through somebody's link.
base::Error writeResultSafely(const std::filesystem::path& path, std::string_view bytes);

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
