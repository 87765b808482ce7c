// The Linux platform: presence from sysfs, the logo mode's bulk pipes through libusb. Linux needs
// no driver bound for raw access (libusb detaches the kernel's driver while it holds the
// interface), only the right to open the device file.
#include <libusb.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/text.hpp"
#include "platform/linux/bind_linux.hpp"
#include "station/system_platform.hpp"

namespace linuxplat {

namespace {
// Bounds a single Write; Read takes its limit from the caller instead.
constexpr auto kOutTimeout = std::chrono::seconds(10);

base::Error usbError(const char* what, int code) {
  return base::Error(base::cat(what, ": ", libusb_strerror(static_cast<libusb_error>(code))));
}

// libusb reads a timeout of 0 as "wait without limit", so a positive duration that truncates to 0
// is raised to 1: 300 microseconds becomes 1 ms, not an endless wait. A zero duration stays 0 and
// does wait without limit.
unsigned int millis(base::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (d > base::Duration::zero() && ms == 0) ms = 1;
  return static_cast<unsigned int>(ms);
}

// One claimed interface of an opened device, with its own libusb session. Owns all three.
class libusbPipe final : public station::Pipe {
 public:
  // openPipe relies on this: each of its early returns drops a half-built pipe, and Close releases
  // just the parts that were reached.
  ~libusbPipe() override { (void)Close(); }

  libusb_context* ctx = nullptr;
  libusb_device_handle* dev = nullptr;
  int iface = -1;  // claimed interface, -1: none
  // Endpoint addresses with the direction bit included, as libusb expects them; openPipe sets them
  // after the claim.
  unsigned char in = 0, out = 0;

  // The order matters: the interface is released through the open handle, and the handle is closed
  // before its session ends. Clearing each field makes a second call do nothing, so an explicit
  // Close followed by the destructor is fine.
  base::Error Close() override {
    if (dev) {
      if (iface >= 0) libusb_release_interface(dev, iface);
      libusb_close(dev);
      dev = nullptr;
      iface = -1;
    }
    if (ctx) {
      libusb_exit(ctx);
      ctx = nullptr;
    }
    return base::Error();
  }

  base::Result<std::string> Read(std::size_t count, base::Duration limit) override {
    if (!dev) return base::Error("read failed: the pipe is closed");
    std::string buf(count, '\0');
    int got = 0;
    int rc = libusb_bulk_transfer(dev, in, reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(count), &got,
                                  millis(limit));
    // A timeout is not an error here: the caller gets whatever arrived in time, possibly an empty
    // string. If 512 bytes were asked for and 64 came before the limit, the result is 64 bytes
    // long.
    if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) return base::Error::wrap("read failed", usbError("bulk IN", rc));
    buf.resize(static_cast<std::size_t>(got));
    return buf;
  }

  base::Error Write(std::string_view bytes, std::size_t& written) override {
    written = 0;
    if (!dev) return base::Error("write failed: the pipe is closed");
    int sent = 0;
    // libusb uses one non-const buffer type for both directions; an OUT transfer only reads from
    // it.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    int rc = libusb_bulk_transfer(dev, out, data, static_cast<int>(bytes.size()), &sent, millis(kOutTimeout));
    // Set before the error check, so a transfer that fails or times out halfway still reports the
    // bytes that went out. Unlike in Read, a timeout is an error.
    written = static_cast<std::size_t>(sent);
    if (rc != 0) return base::Error::wrap("write failed", usbError("bulk OUT", rc));
    return base::Error();
  }
};

// The first bulk IN and OUT endpoints of alternate setting 0 of the interface.
bool bulkEndpoints(const libusb_interface& itf, unsigned char& in, unsigned char& out) {
  if (itf.num_altsetting < 1) return false;
  const libusb_interface_descriptor& alt = itf.altsetting[0];
  bool haveIn = false, haveOut = false;
  for (int e = 0; e < alt.bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
    // The low two bits of bmAttributes hold the transfer type; the others must be masked off
    // before comparing.
    if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
    // The top bit of the address is the direction: 0x81 is IN endpoint 1, 0x02 is OUT endpoint 2.
    if (ep.bEndpointAddress & 0x80) {
      if (!haveIn) in = ep.bEndpointAddress, haveIn = true;
    } else if (!haveOut) {
      out = ep.bEndpointAddress, haveOut = true;
    }
  }
  // One of the two outputs may have been written even when this is false, so they count only on
  // true.
  return haveIn && haveOut;
}

// Finds the device, opens it, picks an interface with both bulk pipes and claims it. The pipe
// object owns the session and handle from the moment they exist, so a failure at any step cleans
// up through its destructor.
base::Result<std::unique_ptr<station::Pipe>> openPipe(const station::Identity& id) {
  auto pipe = std::make_unique<libusbPipe>();
  if (int rc = libusb_init(&pipe->ctx); rc != 0) {
    pipe->ctx = nullptr;
    return usbError("could not start USB access", rc);
  }
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(pipe->ctx, &list);
  if (n < 0) return base::Error::wrap("could not list USB devices", usbError("libusb", static_cast<int>(n)));
  libusb_device* found = nullptr;
  // The first device with the right vendor and product wins when several are plugged in; one whose
  // descriptor cannot be read is skipped.
  for (ssize_t i = 0; i < n && !found; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == id.VID && d.idProduct == id.PID) found = list[i];
  }
  // Failures from here on are collected rather than returned, so the device list is freed in one
  // place whatever happened.
  base::Error err;
  int iface = -1;
  unsigned char in = 0, out = 0;
  bool bulk = false;
  if (!found) {
    err = base::Error(id.Name + " is not plugged in. " + id.NotPresentHint());
  } else if (int rc = libusb_open(found, &pipe->dev); rc != 0) {
    pipe->dev = nullptr;
    err = base::Error::wrap("could not open " + id.Name + " (is another program using it?)", usbError("libusb", rc));
  } else {
    libusb_config_descriptor* cfg = nullptr;
    if (int rc2 = libusb_get_active_config_descriptor(found, &cfg); rc2 != 0) {
      err = base::Error::wrap("could not read " + id.Name + "'s USB interface", usbError("libusb", rc2));
    } else {
      for (int i = 0; i < cfg->bNumInterfaces && !bulk; ++i) {
        const libusb_interface& itf = cfg->interface[i];
        // An interface without alternate settings gets -1, which matches no specific interface
        // number, and bulkEndpoints turns it down too.
        int number = itf.num_altsetting > 0 ? itf.altsetting[0].bInterfaceNumber : -1;
        // A whole-device identity takes the first interface that offers both pipes.
        if (id.MI >= 0 && number != id.MI) continue;
        if (bulkEndpoints(itf, in, out)) {
          bulk = true;
          iface = number;
        }
      }
      libusb_free_config_descriptor(cfg);
      if (!bulk) err = base::Error(id.Name + " does not offer a bulk IN and OUT pipe");
    }
  }
  // Also drops the list's reference on each device. The opened handle keeps its own, but found
  // must not be used after this.
  libusb_free_device_list(list, 1);
  if (err) return err;
  // Must come before the claim, which is when libusb detaches a kernel driver; releasing the
  // interface attaches it again.
  libusb_set_auto_detach_kernel_driver(pipe->dev, 1);
  if (int rc = libusb_claim_interface(pipe->dev, iface); rc != 0) {
    return base::Error::wrap("could not open " + id.Name + " (is another program using it?)", usbError("libusb", rc));
  }
  // Recorded only once the claim has succeeded, so that Close never releases an interface this
  // pipe does not hold.
  pipe->iface = iface;
  pipe->in = in;
  pipe->out = out;
  return std::unique_ptr<station::Pipe>(std::move(pipe));
}

class linuxPlatform final : public station::Platform {
 public:
  // Nothing to bind, but the device file must be the user's: a udev rule installed through pkexec
  // (platform/linux/bind_linux.hpp). No prompt when it is not plugged in or already usable.
  base::Result<station::BindResult> BindDriver(const station::Identity& id) override {
    auto states = station::usbPresence({id});
    if (!states.ok()) return states.error();
    station::BindResult r;
    r.Identity = id.String();
    // An absent device is an ordinary result with a message, not an error; errors are kept for a
    // failed presence query or a failed lookup of this program's path.
    if (states->empty() || !states->front().Present) {
      r.Message = id.Name + " is not plugged in. " + id.NotPresentHint();
      return r;
    }
    // This driver name, in any letter case, counts as already usable and returns before pkexec
    // could prompt.
    if (base::toLower(states->front().Driver) == "winusb") {
      r.OK = true;
      r.Already = true;
      r.Driver = "WinUSB";
      r.Message = id.Name + " is already set up on this computer.";
      return r;
    }
    std::error_code ec;
    // The link resolves to the running executable's own path, which bindDriverPkexec is given
    // along with the identity.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Error("could not find this program's file: " + ec.message());
    return bindDriverPkexec(self, id);
  }
  base::Result<std::unique_ptr<station::Pipe>> OpenPipe(const station::Identity& id) override { return openPipe(id); }
  base::Result<std::vector<station::IdentityState>> Presence(const std::vector<station::Identity>& ids) override {
    return station::usbPresence(ids);
  }
};
}  // namespace

}  // namespace linuxplat

namespace station {
// The platform object holds no state, so separate instances do not affect each other.
std::unique_ptr<Platform> systemPlatform() { return std::make_unique<linuxplat::linuxPlatform>(); }
}  // namespace station
