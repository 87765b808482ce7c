// USB presence on Windows: the present device nodes of the "USB" enumerator, read through SetupAPI.
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "platform/windows/win_text.hpp"
#include "station/usb.hpp"

namespace station::platform {

namespace {

// Owns one SetupAPI device set. Failure is marked by INVALID_HANDLE_VALUE, not null, so the
// destructor tests for that value. Copying is barred because two owners would destroy the same
// list twice.
class DevInfoSet {
 public:
  explicit DevInfoSet(HDEVINFO set) : set_(set) {}
  DevInfoSet(const DevInfoSet&) = delete;
  DevInfoSet& operator=(const DevInfoSet&) = delete;
  ~DevInfoSet() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

bool instanceID(HDEVINFO set, SP_DEVINFO_DATA& info, std::string& out) {
  std::wstring buf(256, L'\0');
  DWORD needed = 0;
  if (!SetupDiGetDeviceInstanceIdW(set, &info, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    buf.assign(needed, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &info, buf.data(), static_cast<DWORD>(buf.size()), &needed)) return false;
  }
  buf.resize(wcsnlen(buf.c_str(), buf.size()));
  // A device whose name is not Unicode text could not be found again by it.
  auto name = winplat::toUtf8(buf);
  if (!name) return false;
  out = std::move(*name);
  return true;
}

// A registry property of the node as texts: one for REG_SZ, each for REG_MULTI_SZ, none otherwise.
std::vector<std::string> textProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, DWORD* typeOut = nullptr) {
  DWORD type = 0, needed = 0;
  SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> raw(needed + 2 * sizeof(wchar_t), 0);  // room for missing terminators
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, raw.data(), needed, &needed)) return {};
  const auto* w = reinterpret_cast<const wchar_t*>(raw.data());
  std::size_t count = needed / sizeof(wchar_t);
  std::vector<std::string> out;
  if (typeOut) *typeOut = type;
  if (type == REG_SZ) {
    if (auto one = winplat::toUtf8(std::wstring_view(w, wcsnlen(w, count)))) out.push_back(std::move(*one));
  } else if (type == REG_MULTI_SZ) {
    std::size_t i = 0;
    while (i < count && w[i] != L'\0') {
      std::size_t len = wcsnlen(w + i, count - i);
      if (auto one = winplat::toUtf8(std::wstring_view(w + i, len))) out.push_back(std::move(*one));
      i += len + 1;
    }
  }
  return out;
}

}  // namespace

base::Result<std::vector<usbNode>> presentUSB() {
  DevInfoSet set(SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  if (set.get() == INVALID_HANDLE_VALUE) {
    return base::Error::wrap("could not list USB devices", winplat::lastError("SetupDiGetClassDevs", GetLastError()));
  }
  std::vector<usbNode> nodes;
  // The index bound only guards against a set that never says it has no more items.
  for (DWORD index = 0; index < 65536; ++index) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiEnumDeviceInfo(set.get(), index, &info)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      // An entry that fails for another reason is skipped, so the rest are still listed.
      continue;
    }
    usbNode node;
    if (!instanceID(set.get(), info, node.instanceID)) continue;
    if (!parseInstanceID(node.instanceID, node.vid, node.pid, node.mi)) continue;
    DWORD type = 0;
    std::vector<std::string> service = textProperty(set.get(), info, SPDRP_SERVICE, &type);
    // type is still 0 if the property could not be read, and the node then keeps its default
    // service.
    if (type == REG_SZ && !service.empty()) node.service = service.front();
    node.compatible = textProperty(set.get(), info, SPDRP_COMPATIBLEIDS);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace station::platform
