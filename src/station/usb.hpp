#pragma once
// USB identities and their presence: which mode of which phone a vendor:product pair means, how
// identities are written as text and JSON, and the operating-system services behind them
// (`Platform`, `Pipe`). Everything here except `platform::presentUSB` is pure and thread-safe.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace station {

using Json = nlohmann::json;

// One USB identity the station cares about. Comes from the service as JSON and from the built-in
// table below.
struct Identity {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  int MI = -1;  // interface number of a composite device; -1: the device as a whole (any interface)
  std::string Name;
  std::string Purpose;        // "logo", "unknown_phone" or empty
  std::string InterfaceGUID;  // braced GUID text for driver binding, or empty

  // "0482:0aa4", or "0482:0aa4:02" with an interface number (at least two decimal digits).
  [[nodiscard]] std::string String() const;
  // The sentence that tells the dealer how to make this identity appear.
  [[nodiscard]] std::string NotPresentHint() const;

  // {"vid", "pid", "mi", "name", "purpose", "interface_guid" (left out when empty)}.
  [[nodiscard]] Json toJson() const;
  // The service's form. Missing keys keep their zero value (MI 0 included); a key of the wrong
  // type, or an ID outside 0..65535, is an error.
  static base::Result<Identity> fromJson(const Json& j);

  bool operator==(const Identity&) const = default;
};

// An identity and whether a matching device node is present now. Its JSON form carries the
// identity's keys at the top level, then "present", "driver" and "serial" (left out when empty).
struct IdentityState : Identity {
  bool Present = false;
  std::string Driver;  // the node's driver (Windows service) name; empty when absent or none
  std::string Serial;  // the device's USB serial number when known

  [[nodiscard]] Json toJson() const;
  static base::Result<IdentityState> fromJson(const Json& j);

  bool operator==(const IdentityState&) const = default;
};

// The mode a watched identity reveals.
enum class Mode { debuggingOff, debuggingOn, updateMode, offCharging, logoMode, serviceScreen };

// One row of the watched-identities table.
struct WatchedRow {
  Identity id;        // MI -1, no interface GUID
  std::string Model;  // the model text used on screen and to look up copy; empty for the service screen
  Mode mode;
};

// The built-in table, in lookup order: every lookup takes the first row that fits.
extern const std::span<const WatchedRow> watchedUSB;

// VID 0, PID 0, MI -1, "Unknown phone", purpose "unknown_phone". Never matches by IDs.
Identity unknownPhoneIdentity();

// The table's identities in order, then the unknown-phone identity.
std::vector<Identity> WatchedIdentities();

// Vendor IDs of Android phone makers.
extern const std::span<const std::uint16_t> androidVendors;

// An Android phone that the table does not know, judged from its IDs and compatible IDs.
bool IsUnknownPhone(std::uint16_t vid, std::uint16_t pid, const std::vector<std::string>& compatible);

// The inverse of Identity::String(): "vid:pid" or "vid:pid:mi" (hexadecimal IDs, decimal mi).
base::Result<Identity> ParseIdentity(std::string_view text);

// One present USB device node as the system lists it.
struct usbNode {
  std::string instanceID;  // e.g. USB\VID_0482&PID_0A9B\serial, or ...&MI_01\... for an interface
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  int mi = -1;                          // -1 when the ID has no interface part
  std::string service;                  // the bound driver, may be empty
  std::vector<std::string> compatible;  // compatible IDs, e.g. USB\Class_ff&SubClass_42&Prot_01

  bool operator==(const usbNode&) const = default;
};

// Vendor, product and interface number from an instance ID; false when it carries no VID_/PID_.
bool parseInstanceID(std::string_view instanceID, std::uint16_t& vid, std::uint16_t& pid, int& mi);

// The serial number of the first whole-device node with these IDs whose instance ID ends in a
// serial (a last segment that is not empty and has no "&"); empty when none does.
std::string usbSerial(const std::vector<usbNode>& nodes, std::uint16_t vid, std::uint16_t pid);

// The presence of each identity among the nodes: same length and order as `ids`.
std::vector<IdentityState> presence(const std::vector<usbNode>& nodes, const std::vector<Identity>& ids);

// The outcome of binding WinUSB to one identity (the driver step's result; its JSON form lives
// with driver binding).
struct BindResult {
  std::string Identity;  // the identity's text form
  bool OK = false;       // WinUSB is bound now
  bool Already = false;  // it was bound before
  std::string Driver;    // "WinUSB" when OK
  std::string Message;   // a sentence for the dealer
  // The one asked said no (the consent or password prompt, rights not given, the install
  // cancelled): nothing changed, and it is no fault.
  bool Declined = false;

  bool operator==(const BindResult&) const = default;
};

// A raw bulk IN and OUT pipe of a phone in logo mode. One owner; not shared between threads.
class Pipe {
 public:
  virtual ~Pipe() = default;
  // Stops transfers and releases the device. Safe to call twice; never fails in practice.
  virtual base::Error Close() = 0;
  // Reads up to `count` bytes, waiting at most `limit`; running out of time is not an error (the
  // bytes that arrived, possibly none, are returned).
  virtual base::Result<std::string> Read(std::size_t count, base::Duration limit) = 0;
  // Writes the bytes; on failure `written` says how many went out.
  virtual base::Error Write(std::string_view bytes, std::size_t& written) = 0;
};

// The operating-system services behind USB. Any thread may call; implementations keep no state
// between calls.
class Platform {
 public:
  virtual ~Platform() = default;
  // Binds WinUSB to the identity. An error means the step could not be run at all.
  virtual base::Result<BindResult> BindDriver(const Identity& id) = 0;
  // Opens the identity's bulk IN and OUT pipes.
  virtual base::Result<std::unique_ptr<Pipe>> OpenPipe(const Identity& id) = 0;
  // The presence of each identity, same length and order. The only error is failing to list the
  // devices at all.
  virtual base::Result<std::vector<IdentityState>> Presence(const std::vector<Identity>& ids) = 0;
};

// `presence` over a fresh read of this computer's device tree: what a `Platform` answers for
// Presence.
base::Result<std::vector<IdentityState>> usbPresence(const std::vector<Identity>& ids);

namespace platform {
// Every present USB device node, in the system's order. "could not list USB devices: ..." when
// the tree cannot be read at all; nodes that cannot be read are left out.
base::Result<std::vector<usbNode>> presentUSB();
}  // namespace platform

}  // namespace station
