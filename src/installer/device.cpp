#include "installer/device.hpp"

#include "installer/text_scan.hpp"

namespace installer {

std::vector<Device> ParseDevices(std::string_view text) {
  std::vector<Device> devices;
  scan::Lines lines(text);
  while (auto raw = lines.next()) {
    std::string_view line = *raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = scan::trim(line);
    if (line.empty() || line.starts_with("List of devices") || line.starts_with("*") ||
        line.starts_with("adb server")) {
      continue;
    }
    scan::Fields fields(line);
    auto serial = fields.next();
    auto state = fields.next();
    if (!serial || !state || serial->starts_with("emulator-")) continue;
    Device d{.Serial = std::string(*serial), .State = std::string(*state)};
    // The long listing goes on with key:value fields: usb:, product:, model:, device:,
    // transport_id:. Only the model and the device name are wanted from it.
    while (auto field = fields.next()) {
      std::size_t colon = field->find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = field->substr(0, colon);
      std::string_view value = field->substr(colon + 1);
      if (key == "model") {
        d.Model = value;
      } else if (key == "device") {
        d.DeviceName = value;
      }
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

}  // namespace installer
