// The libwdi driver installer in the elevated driver step: unpacked, checked, loaded, called.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "platform/windows/bind_windows.hpp"
#include "platform/windows/security_windows.hpp"
#include "platform/windows/win_text.hpp"

namespace winplat {

namespace {
constexpr int kNoDevice = -5;         // WDI_ERROR_NO_DEVICE
constexpr int kUserCancel = -14;      // WDI_ERROR_USER_CANCEL
constexpr int kWinUSB = 0;            // WDI_WINUSB
constexpr UINT kPendingInstall = 120000;  // milliseconds libwdi waits for other installs to end
constexpr const char* kVendor = "Tamsel Vaze Solutions";

// Serves both the embedded bytes and the copy read back from disk, so the two digests compare as
// plain strings.
std::string sha256Hex(std::string_view bytes) { return crypto::hex(crypto::sha256(bytes)); }

// Keeps the low 16 bits and pads to four digits, so 0x4B gives "004b", or "004B" with upper set.
std::string hex4(unsigned v, bool upper) {
  char buf[8];
  std::snprintf(buf, sizeof buf, upper ? "%04X" : "%04x", v & 0xFFFF);
  return buf;
}

template <class F>
bool entry(HMODULE dll, const char* name, F& out) {
  // The cast goes through void* because a direct cast between unrelated function pointer types
  // draws a compiler warning.
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  return out != nullptr;
}
}  // namespace

base::Result<std::filesystem::path> secureTempDir() {
  std::filesystem::path base = L"C:\\Windows\\Temp";
  if (const wchar_t* root = _wgetenv(L"SystemRoot"); root && *root) base = std::filesystem::path(root) / L"Temp";
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::filesystem::path dir = base / ("TamselVazeDealerStation-" + std::to_string(nanos.count()));
  auto sd = base::win::adminsOnlyDescriptor();
  if (!sd.ok()) return base::Error::wrap("could not make a protected folder for the driver", sd.error());
  SECURITY_ATTRIBUTES sa = sd->attributes();
  // The descriptor is applied at creation, so the folder does not exist even briefly with looser
  // inherited permissions. CreateDirectoryW fails on a name already taken, so an existing folder
  // is not reused.
  if (!CreateDirectoryW(dir.c_str(), &sa)) {
    return base::Error::wrap("could not make a protected folder for the driver", lastError("CreateDirectory", GetLastError()));
  }
  return dir;
}

// Copies text into writable, NUL-terminated storage for libwdi's C interface: "ab" becomes three
// chars. Text with a NUL inside is refused, since C code would stop reading there.
std::optional<std::vector<char>> cstr(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<char> out(text.begin(), text.end());
  out.push_back('\0');
  return out;
}

// The order matters: match the embedded bytes to their recorded digest, write them to a new
// protected folder, check what landed on disk, load it, then resolve the entry points. Nothing is
// written until the first check passes.
base::Result<std::unique_ptr<libwdi>> loadLibwdi(const base::EmbeddedTree& files, std::filesystem::path& dir) {
  auto dll = files.read("libwdi/libwdi.dll");
  if (!dll.ok()) return base::Error::wrap("this build has no USB driver library inside it", dll.error());
  auto sum = files.read("libwdi/libwdi.dll.sha256");
  if (!sum.ok()) return base::Error::wrap("this build does not say what its USB driver library should hash to", sum.error());
  std::string_view bytes(reinterpret_cast<const char*>(dll->data()), dll->size());
  std::string digest = sha256Hex(bytes);
  // Exactly as written, letter case included: the build writes it in lower case.
  if (digest != base::trimSpace(std::string_view(reinterpret_cast<const char*>(sum->data()), sum->size()))) {
    return base::Error("the USB driver library inside this program is damaged (sha256 " + digest.substr(0, 16) + ")");
  }
  auto made = secureTempDir();
  if (!made.ok()) return made.error();
  // Set as soon as the folder exists, so the caller knows the path even when a later step fails.
  // Before that, dir is left untouched.
  dir = *made;
  std::filesystem::path file = dir / "libwdi.dll";
  if (base::Error err = base::writeFile(file, bytes, std::filesystem::perms(0600))) return err;
  auto back = base::readFile(file);
  if (!back.ok()) return back.error();
  // Loading a DLL can run its code, so the copy on disk has to match the digest checked above
  // before LoadLibraryExW sees it.
  if (sha256Hex(*back) != digest) return base::Error("the USB driver library changed on disk before it was loaded — refusing");

  auto lib = std::make_unique<libwdi>();
  // With these flags the DLL's own imports resolve from its folder and System32, not from the
  // program's folder or PATH. The first flag needs a fully qualified file path.
  lib->dll = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib->dll) return base::Error::wrap("could not load the USB driver library", lastError("LoadLibraryEx", GetLastError()));
  auto need = [&](const char* name, bool found) -> base::Error {
    if (found) return base::Error();
    // Read before the reset below, because freeing the DLL can overwrite the thread's last error.
    base::Error err = lastError("GetProcAddress", GetLastError());
    lib.reset();
    return base::Error::wrap(base::cat("the USB driver library lacks ", name), err);
  };
  if (auto e = need("wdi_create_list", entry(lib->dll, "wdi_create_list", lib->createList))) return e;
  if (auto e = need("wdi_destroy_list", entry(lib->dll, "wdi_destroy_list", lib->destroyList))) return e;
  if (auto e = need("wdi_prepare_driver", entry(lib->dll, "wdi_prepare_driver", lib->prepare))) return e;
  if (auto e = need("wdi_install_driver", entry(lib->dll, "wdi_install_driver", lib->install))) return e;
  if (auto e = need("wdi_strerror", entry(lib->dll, "wdi_strerror", lib->strerror))) return e;
  return lib;
}

// The resolved pointers lead into the DLL, so they are dead once this has run. dll is null when
// loading failed.
libwdi::~libwdi() {
  if (dll) FreeLibrary(dll);
}

// Inside the class, strerror is the pointer resolved from the DLL, not the C function. With no
// pointer or no text, the number itself is reported.
std::string libwdi::errorText(int code) const {
  const char* text = strerror ? strerror(code) : nullptr;
  if (!text) return base::cat("libwdi error ", code);
  return text;
}

// Finds the plugged-in device, stops early if WinUSB already serves it, and otherwise prepares a
// driver package in work/driver and installs it. Each return carries a Message; OK is set to true
// on the two good endings only.
station::BindResult libwdi::bindWinUSB(const std::filesystem::path& work, const station::Identity& id,
                                       const std::string& guid) const {
  station::BindResult r;
  r.Identity = id.String();
  wdiOptionsCreateList listing{1, 0, 1};
  wdiDeviceInfo* list = nullptr;
  if (int rc = createList(&list, &listing); rc != 0) {
    r.Message = rc == kNoDevice ? "No USB device is plugged in. " + id.NotPresentHint()
                                : "Could not list the USB devices: " + errorText(rc);
    return r;
  }
  // Made only after createList has succeeded, and frees the list on each return below. device
  // points into that list, so the list has to outlive both prepare and install.
  struct freeList {
    const libwdi* lib;
    wdiDeviceInfo* list;
    ~freeList() { lib->destroyList(list); }
  } owner{this, list};

  wdiDeviceInfo* device = nullptr;
  for (wdiDeviceInfo* d = list; d && !device; d = d->Next) {
    if (d->VID != id.VID || d->PID != id.PID) continue;
    // A negative MI asks for no particular interface, so the first entry with the right VID and
    // PID wins. With MI 2, interfaces 0 and 1 of a composite device are passed over.
    if (id.MI >= 0 && (!d->IsComposite || d->MI != id.MI)) continue;
    device = d;
  }
  if (!device) {
    r.Message = id.Name + " is not plugged in. " + id.NotPresentHint();
    return r;
  }
  if (device->Driver && base::toLower(device->Driver) == "winusb") {
    r.OK = true;
    r.Already = true;
    r.Driver = "WinUSB";
    r.Message = id.Name + " is already set up on this computer.";
    return r;
  }

  std::string inf = "quarlo_" + hex4(id.VID, false) + "_" + hex4(id.PID, false) + ".inf";
  auto folder = cstr(base::utf8Text(work / "driver"));
  auto infName = cstr(inf);
  auto vendor = cstr(kVendor);
  auto subject = cstr("CN=Tamsel Vaze Vozuvi Rozevav (USB VID_" + hex4(id.VID, true) + " PID_" + hex4(id.PID, true) + ")");
  auto deviceGUID = guid.empty() ? std::nullopt : cstr(guid);
  if (!folder) {
    r.Message = "Could not prepare the driver: the work folder's name holds a NUL byte";
    return r;
  }
  // prep borrows pointers into the vectors above, so they must stay alive and unchanged until
  // prepare returns. A null GUID pointer means the caller named none.
  wdiOptionsPrepareDriver prep{kWinUSB, vendor->data(), deviceGUID ? deviceGUID->data() : nullptr, 0, 0, subject->data(), 0, 0};
  if (int rc = prepare(device, folder->data(), infName->data(), &prep); rc != 0) {
    r.Message = "Could not prepare the driver: " + errorText(rc);
    return r;
  }
  wdiOptionsInstallDriver inst{nullptr, 0, kPendingInstall};
  // Takes the same folder and INF name as prepare, since that is where the package was just
  // written.
  if (int rc = install(device, folder->data(), infName->data(), &inst); rc != 0) {
    r.Declined = rc == kUserCancel;
    r.Message = r.Declined ? "The driver install was cancelled." : "Windows refused the driver: " + errorText(rc);
    return r;
  }
  r.OK = true;
  r.Driver = "WinUSB";
  r.Message = id.Name + " is set up on this computer.";
  return r;
}

}  // namespace winplat
