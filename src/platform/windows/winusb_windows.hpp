#pragma once
// The WinUSB side of the logo pipe, apart so that its registry and configuration-manager steps
// can be tested on their own (wine has the registry, but no WinUSB).
#include <windows.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace winplat {

// The device interface classes a node's driver registered, from its open "Device Parameters"
// key: the multi-string DeviceInterfaceGUIDs, else the single DeviceInterfaceGUID, else none.
std::vector<std::string> interfaceGUIDs(HKEY deviceParameters);

// The device interface path of a present node (its instance ID, e.g. USB\VID_0482&PID_0AA4\5&1),
// found through the interface classes its driver registered under `enumRoot`
// (HKLM\SYSTEM\CurrentControlSet\Enum on a real system). Fails with a sentence for the dealer
// when the node has no driver set up, or one that registered no usable interface (not WinUSB).
base::Result<std::wstring> interfacePathUnder(HKEY enumRoot, const std::string& instanceID);
base::Result<std::wstring> interfacePath(const std::string& instanceID);

}  // namespace winplat
