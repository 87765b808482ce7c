// The Windows platform: presence through SetupAPI, the logo mode's bulk pipes through WinUSB.
#include "platform/windows/winusb_windows.hpp"

#include <cfgmgr32.h>
#include <objbase.h>
#include <winusb.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/text.hpp"
#include "platform/windows/bind_windows.hpp"
#include "platform/windows/win_text.hpp"
#include "station/system_platform.hpp"

namespace winplat {

namespace {
// Set once on the OUT pipe when it is opened, so Write takes no limit of its own; Read sets one on
// the IN pipe for each call.
constexpr auto kOutTimeout = std::chrono::seconds(10);
// WinUsb_Initialize needs a handle opened with FILE_FLAG_OVERLAPPED, even though the transfers
// here pass no OVERLAPPED and therefore block.
constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;  // 0x40000080
constexpr UCHAR kBulk = 2;                                                   // UsbdPipeTypeBulk
constexpr const char* kRunSetup = "run \"Set up this computer\" first";

std::optional<GUID> parseGUID(const std::string& text) {
  std::wstring w = toWide(base::trimSpace(text)).value_or(std::wstring());
  GUID g{};
  if (w.empty() || IIDFromString(w.c_str(), &g) != S_OK) return std::nullopt;
  return g;
}

// A registry value as raw UTF-16, with room for terminators the value may lack.
std::optional<std::wstring> regValue(HKEY key, const wchar_t* name, DWORD wantType) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wantType) return std::nullopt;
  // size counts bytes, not characters: a braced GUID with its terminator is 78 bytes, so the
  // buffer gets 39 + 2 characters. The second call is given the old size, so a value that grew in
  // between fails and gives nullopt.
  std::wstring buf(size / sizeof(wchar_t) + 2, L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS ||
      type != wantType) {
    return std::nullopt;
  }
  // Terminators stored in the registry stay inside the string as ordinary characters, which is why
  // callers go through c_str() or stop at a NUL.
  buf.resize(size / sizeof(wchar_t));
  return buf;
}

// The first path of a double-NUL-ended list, or empty.
std::wstring firstOfList(const std::wstring& list) { return std::wstring(list.c_str()); }

// Lists the interfaces of class guid on this one instance. No match and a failed call both give an
// empty string, so the caller can simply go on to the next class.
std::wstring presentInterface(GUID guid, const std::wstring& instance) {
  ULONG size = 0;
  auto* id = const_cast<wchar_t*>(instance.c_str());
  if (CM_Get_Device_Interface_List_SizeW(&size, &guid, id, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
      size == 0) {
    return {};
  }
  // size counts characters, closing NULs included. An empty list has size 1 and yields an empty
  // path; a list that outgrew the buffer since the size call makes the next call fail, which
  // yields one too.
  std::wstring list(size + 1, L'\0');
  if (CM_Get_Device_Interface_ListW(&guid, id, list.data(), size, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS) {
    return {};
  }
  return firstOfList(list);
}

// One WinUSB interface of an opened device file. Owns both handles.
class winusbPipe final : public station::Pipe {
 public:
  winusbPipe(HANDLE file, WINUSB_INTERFACE_HANDLE usb) : file_(file), usb_(usb) {}
  ~winusbPipe() override { (void)Close(); }
  winusbPipe(const winusbPipe&) = delete;
  winusbPipe& operator=(const winusbPipe&) = delete;

  UCHAR in = 0, out = 0;

  // Cancels pending transfers, then frees the WinUSB handle before the file handle it was made
  // from. Each handle is cleared once released, so a second call, such as the destructor's after
  // an explicit Close, does nothing.
  base::Error Close() override {
    if (usb_) {
      WinUsb_AbortPipe(usb_, in);
      WinUsb_AbortPipe(usb_, out);
      WinUsb_Free(usb_);
      usb_ = nullptr;
    }
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
    }
    return base::Error();
  }

  // Blocks until count bytes, a short packet or the limit. Running out of time is not an error:
  // the result then holds whatever arrived, possibly nothing, so callers must check its size. A
  // limit of zero means waiting without end.
  base::Result<std::string> Read(std::size_t count, base::Duration limit) override {
    if (!usb_) return base::Error("read failed: the pipe is closed");
    if (base::Error err = setTimeout(in, limit)) return err;
    // WinUSB takes a 32-bit length; the relay never asks for more than 16 MiB.
    std::string buf(count, '\0');
    ULONG got = 0;
    if (!WinUsb_ReadPipe(usb_, in, reinterpret_cast<PUCHAR>(buf.data()), static_cast<ULONG>(count), &got, nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_SEM_TIMEOUT) return base::Error::wrap("read failed", lastError("WinUsb_ReadPipe", code));
    }
    buf.resize(got);
    return buf;
  }

  // written is set even when the transfer fails, so the caller can tell how much went out before
  // the error.
  base::Error Write(std::string_view bytes, std::size_t& written) override {
    written = 0;
    if (!usb_) return base::Error("write failed: the pipe is closed");
    ULONG sent = 0;
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    BOOL ok = WinUsb_WritePipe(usb_, out, data, static_cast<ULONG>(bytes.size()), &sent, nullptr);
    written = sent;
    if (!ok) return base::Error::wrap("write failed", lastError("WinUsb_WritePipe", GetLastError()));
    return base::Error();
  }

  base::Error setTimeout(UCHAR endpoint, base::Duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // The cast drops fractions, so a positive limit under one millisecond would become 0, which
    // WinUSB takes as no timeout at all. It is raised to 1 instead; a limit of exactly zero stays
    // 0.
    if (d > base::Duration::zero() && ms == 0) ms = 1;
    ULONG value = static_cast<ULONG>(ms);
    if (!WinUsb_SetPipePolicy(usb_, endpoint, PIPE_TRANSFER_TIMEOUT, sizeof value, &value)) {
      return base::Error::wrap("could not set the USB timeout", lastError("WinUsb_SetPipePolicy", GetLastError()));
    }
    return base::Error();
  }

 private:
  HANDLE file_;
  WINUSB_INTERFACE_HANDLE usb_;
};

// Goes from identity to present node, interface path, file handle, WinUSB handle and finally the
// two bulk endpoints. Each step fails with its own sentence, naming the device where the step
// itself builds the message.
base::Result<std::unique_ptr<station::Pipe>> openPipe(const station::Identity& id) {
  auto nodes = station::platform::presentUSB();
  if (!nodes.ok()) return nodes.error();
  const station::usbNode* node = nullptr;
  for (const station::usbNode& n : *nodes) {
    // A negative MI matches any interface of the device; otherwise the interface number must match
    // too. The first match wins.
    if (n.vid == id.VID && n.pid == id.PID && (id.MI < 0 || n.mi == id.MI)) {
      node = &n;
      break;
    }
  }
  if (!node) return base::Error(id.Name + " is not plugged in. " + id.NotPresentHint());
  auto path = interfacePath(node->instanceID);
  if (!path.ok()) return path.error();
  HANDLE file = CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, kOpenFlags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return base::Error::wrap("could not open " + id.Name + " (is another program using it?)",
                             lastError("CreateFile", GetLastError()));
  }
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  if (!WinUsb_Initialize(file, &usb)) {
    // The code is read before CloseHandle, which may overwrite it. The file is closed by hand
    // because no winusbPipe owns it yet.
    DWORD code = GetLastError();
    CloseHandle(file);
    return base::Error::wrap("WinUSB would not open " + id.Name, lastError("WinUsb_Initialize", code));
  }
  // From here the pipe owns both handles, so every early return below releases them through its
  // destructor.
  auto pipe = std::make_unique<winusbPipe>(file, usb);
  USB_INTERFACE_DESCRIPTOR desc{};
  if (!WinUsb_QueryInterfaceSettings(usb, 0, &desc)) {
    return base::Error::wrap("could not read " + id.Name + "'s USB interface",
                             lastError("WinUsb_QueryInterfaceSettings", GetLastError()));
  }
  bool haveIn = false, haveOut = false;
  // Takes the first bulk endpoint in each direction; later ones, other types and endpoints that
  // cannot be queried are passed over.
  for (UCHAR i = 0; i < desc.bNumEndpoints; ++i) {
    WINUSB_PIPE_INFORMATION info{};
    if (!WinUsb_QueryPipe(usb, 0, i, &info) || info.PipeType != kBulk) continue;
    // The top bit of an endpoint address gives the direction: 0x81 is IN, 0x02 is OUT.
    if (info.PipeId & 0x80) {
      if (!haveIn) pipe->in = info.PipeId, haveIn = true;
    } else if (!haveOut) {
      pipe->out = info.PipeId, haveOut = true;
    }
  }
  if (!haveIn || !haveOut) return base::Error(id.Name + " does not offer a bulk IN and OUT pipe");
  if (base::Error err = pipe->setTimeout(pipe->out, kOutTimeout)) return err;
  return std::unique_ptr<station::Pipe>(std::move(pipe));
}

class windowsPlatform final : public station::Platform {
 public:
  base::Result<station::BindResult> BindDriver(const station::Identity& id) override { return BindDriverElevated(id); }
  base::Result<std::unique_ptr<station::Pipe>> OpenPipe(const station::Identity& id) override { return openPipe(id); }
  base::Result<std::vector<station::IdentityState>> Presence(const std::vector<station::Identity>& ids) override {
    return station::usbPresence(ids);
  }
};
}  // namespace

std::vector<std::string> interfaceGUIDs(HKEY key) {
  std::vector<std::string> out;
  if (auto multi = regValue(key, L"DeviceInterfaceGUIDs", REG_MULTI_SZ)) {
    std::size_t i = 0;
    while (i < multi->size() && (*multi)[i] != L'\0') {
      std::wstring one(multi->c_str() + i);
      if (auto text = toUtf8(one)) out.push_back(std::move(*text));
      i += one.size() + 1;
    }
    return out;
  }
  if (auto single = regValue(key, L"DeviceInterfaceGUID", REG_SZ)) {
    if (auto text = toUtf8(std::wstring(single->c_str()))) out.push_back(std::move(*text));
  }
  return out;
}

base::Result<std::wstring> interfacePathUnder(HKEY enumRoot, const std::string& instanceID) {
  RegKey key;
  auto instance = toWide(instanceID);
  if (!instance) return base::Error("the phone's USB instance name is not UTF-8 text");
  const std::wstring sub = *instance + L"\\Device Parameters";
  if (RegOpenKeyExW(enumRoot, sub.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return base::Error(std::string("the phone has no USB driver set up on this computer — ") + kRunSetup);
  }
  for (const std::string& text : interfaceGUIDs(key.get())) {
    std::optional<GUID> guid = parseGUID(text);
    if (!guid) continue;
    std::wstring path = presentInterface(*guid, *instance);
    if (!path.empty()) return path;
  }
  return base::Error(std::string("the phone's USB driver is not WinUSB — ") + kRunSetup);
}

base::Result<std::wstring> interfacePath(const std::string& instanceID) {
  RegKey root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum", 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                    root.put()) != ERROR_SUCCESS) {
    return base::Error(std::string("the phone has no USB driver set up on this computer — ") + kRunSetup);
  }
  return interfacePathUnder(root.get(), instanceID);
}

}  // namespace winplat

namespace station {
std::unique_ptr<Platform> systemPlatform() { return std::make_unique<winplat::windowsPlatform>(); }
}  // namespace station
