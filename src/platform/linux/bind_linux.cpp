// Making an identity usable for raw bulk transfers on Linux: a udev rule, installed by an elevated
// copy of the program.
#include "platform/linux/bind_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "platform/linux/posix_util.hpp"
#include "station/driver_job.hpp"
#include "station/system_platform.hpp"

namespace linuxplat {

namespace {
constexpr const char* kDeclined = "The password prompt was declined — nothing was changed.";
constexpr const char* kNotElevated = "The system did not give the driver step admin rights.";
// Applies to each udevadm call. The three calls of installUdevRule can thus take up to 90 seconds,
// which still fits in the five minutes of kBindLimit.
constexpr auto kUdevLimit = std::chrono::seconds(30);

// The mask keeps the value to four digits, so it fits buf with its terminator. udev compares the
// ID attributes as text, so the zero padding and lower case matter: 0x482 must become "0482".
std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
  return buf;
}

base::Error runUdevadm(const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.program = systemProgram("udevadm");
  cmd.args = args;
  cmd.output = base::Output::combined;
  cmd.outLimit = 4096;
  cmd.timeLimit = kUdevLimit;
  base::ProcessResult r = base::runProcess(base::Context::background(), cmd);
  if (r.error) return r.error;
  if (r.exitCode != 0) return base::Error(base::cat("udevadm ", args.front(), " exited with ", r.exitCode, ": ", base::trimSpace(r.out)));
  return base::Error();
}
}  // namespace

std::filesystem::path systemProgram(std::string_view name) {
  for (const char* folder : {"/usr/bin", "/bin"}) {
    std::filesystem::path path = std::filesystem::path(folder) / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::filesystem::path("/usr/bin") / name;
}

std::string udevRuleName(const station::Identity& id) { return "70-tamsel-vaze-" + hex4(id.VID) + "-" + hex4(id.PID) + ".rules"; }

// In a rule, == tests a value, = sets it and += adds to a list. installUdevRule compares this text
// byte for byte with the installed file, so changing even the comment lines makes existing rules
// be written again.
std::string udevRuleText(const station::Identity& id) {
  return "# Written by the Tamsel Vaze dealer station: the user at this computer's seat may open this\n"
         "# USB device for raw bulk transfers (what WinUSB gives on Windows).\n"
         "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
         hex4(id.VID) + "\", ATTR{idProduct}==\"" + hex4(id.PID) + "\", MODE=\"0660\", TAG+=\"uaccess\"\n";
}

station::BindResult installUdevRule(const std::filesystem::path& folder, const station::Identity& id, const Udevadm& udevadm) {
  station::BindResult r;
  r.Identity = id.String();
  std::filesystem::path file = folder / udevRuleName(id);
  std::string text = udevRuleText(id);
  auto old = base::readFile(file);
  // A file that is missing, unreadable or different counts as not set up and is written anew.
  r.Already = old.ok() && *old == text;
  if (!r.Already) {
    if (base::Error err = base::writeFileAtomic(file, text, std::filesystem::perms(0644))) {
      r.Already = false;
      r.Message = "Could not write the USB rule: " + err.text();
      return r;
    }
  }
  // Applied to what is plugged in now, so that nobody has to unplug the phone.
  base::Error err = udevadm({"control", "--reload"});
  // These steps run even when the file was already right, so a second try can finish a first one
  // that wrote the rule but could not apply it. The reload comes before the trigger, or the
  // replayed events could meet the old rules.
  if (!err) {
    err = udevadm({"trigger", "--action=change", "--subsystem-match=usb", "--attr-match=idVendor=" + hex4(id.VID),
                   "--attr-match=idProduct=" + hex4(id.PID)});
  }
  // Trigger only queues events. Settle waits up to 10 seconds for them to be handled, so that
  // success is not reported before the access has changed.
  if (!err) err = udevadm({"settle", "--timeout=10"});
  if (err) {
    // The file stays in place here, but Already is cleared because the rule is not known to be in
    // effect.
    r.Already = false;
    r.Message = "The USB rule is written, but the system did not apply it (" + err.text() +
                "). Unplug the phone and plug it in again.";
    return r;
  }
  r.OK = true;
  r.Driver = "WinUSB";
  r.Message = id.Name + (r.Already ? " is already set up on this computer." : " is set up on this computer.");
  return r;
}

// Nothing is created: a missing file is an error. The checks use the open descriptor rather than
// the path, so the file examined is the one written.
base::Error writeResultSafely(const std::filesystem::path& path, std::string_view bytes) {
  // The link itself is refused (O_NOFOLLOW), and a hard link is seen by its count.
  base::posix::Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) return base::Error("the result file is a link — refusing to write through it");
    return base::Error("could not open the result file: " + base::posix::errnoText(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return base::Error("could not read the result file: " + base::posix::errnoText(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return base::Error("the result file is a link — refusing to write through it");
  // Emptying waits until the checks have passed; O_TRUNC at opening would already have wiped a
  // file that is then refused.
  if (::ftruncate(fd.get(), 0) != 0) return base::Error("could not empty the result file: " + base::posix::errnoText(errno));
  std::size_t done = 0;
  // One write may take only part: if 4096 of 5000 bytes go out, the next round sends the remaining
  // 904 from there.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error("could not write the result file: " + base::posix::errnoText(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return base::Error();
}

base::Result<station::BindResult> bindDriverPkexec(const std::filesystem::path& program, const station::Identity& id) {
  return bindDriverPkexec(program, id, systemProgram("pkexec"));
}

base::Result<station::BindResult> bindDriverPkexec(const std::filesystem::path& program, const station::Identity& id,
                                                   const std::filesystem::path& pkexec) {
  return station::bindThroughChild(
      id,
      [&](const std::string& identity, const std::filesystem::path& result,
          const std::string&) -> base::Result<station::StepExit> {
        base::Command cmd;
        cmd.program = pkexec;
        // pkexec wants the program's full path; it hands the arguments over one by one.
        cmd.args = {base::utf8Text(program), "--bind-driver", identity, "--result", base::utf8Text(result)};
        cmd.output = base::Output::combined;
        cmd.outLimit = 16 * 1024;
        cmd.timeLimit = kBindLimit;
        base::ProcessResult r = base::runProcess(base::Context::background(), cmd);
        if (r.ending == base::Ending::notStarted) return base::Error::wrap("could not start the driver step", r.error);
        if (r.ending == base::Ending::timedOut) {
          return base::Error("the driver step did not finish within " + base::durationText(kBindLimit));
        }
        if (r.ending != base::Ending::exited) return base::Error::wrap("the driver step ended abnormally", r.error);
        if (r.exitCode == kPkexecDeclined) return base::Error(station::errBindDeclined);
        if (r.exitCode == kPkexecFailed) {
          std::string said = base::trimSpace(r.out);
          return base::Error(base::cat("the system would not run the driver step (pkexec exited with 127",
                                       said.empty() ? "" : ": " + said, ")"));
        }
        return static_cast<station::StepExit>(r.exitCode);
      },
      kDeclined);
}

}  // namespace linuxplat

namespace station {

int RunBindDriverChild(const std::string& identity, const std::string& resultPath, const std::string& interfaceGUID) {
  BindStepSeams seams;
  // The effective user counts, as that is what decides the right to write the rules folder.
  seams.elevated = [] { return ::geteuid() == 0; };
  seams.notElevated = linuxplat::kNotElevated;
  seams.writeResult = linuxplat::writeResultSafely;
  // The second argument is ignored, because the rule is built from the device's IDs alone.
  seams.bind = [](const Identity& id, const std::string&) {
    return linuxplat::installUdevRule(linuxplat::kUdevRules, id, linuxplat::runUdevadm);
  };
  return runBindStep(identity, resultPath, interfaceGUID, seams);
}

// Linux builds carry no libwdi.
std::string LibwdiLicense() { return {}; }

}  // namespace station
