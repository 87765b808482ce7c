#pragma once
// This system's USB services behind the neutral `Platform`: presence from a fresh read of the
// device tree, bulk pipes (WinUSB on Windows, libusb on Linux) and driver binding. Start-up makes
// one and hands it to the job runner; a job runner without one makes no USB readings.
#include <memory>
#include <string>

#include "station/usb.hpp"

namespace station {

std::unique_ptr<Platform> systemPlatform();

// The elevated driver step: the program started with --bind-driver <identity> --result <path>
// [--interface-guid <GUID>] by BindDriver. Makes the identity usable for raw bulk transfers,
// writes the outcome's JSON into the result file, and returns the process's exit code: 0 done now,
// 2 done before, 1 not done (see the file), 4 the result file could not be written.
int RunBindDriverChild(const std::string& identity, const std::string& resultPath, const std::string& interfaceGUID);

// The licence text of the libwdi library this build carries; empty when it carries none.
std::string LibwdiLicense();

}  // namespace station
