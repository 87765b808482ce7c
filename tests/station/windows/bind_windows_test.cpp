#include "platform/windows/bind_windows.hpp"

#include <windows.h>
#include <objbase.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "platform/windows/security_windows.hpp"
#include "station/driver_job.hpp"
#include "station/system_platform.hpp"
#include "support/paths.hpp"
#include "support/windows/access_lists.hpp"

namespace winplat {
namespace {

namespace fs = std::filesystem;
using station::BindResult;
using station::Identity;

// An interface number of -1 stands for the device as a whole, and its ID is then written without a
// suffix: 0482:0aa4, as against 0482:0aa4:03 for interface 3.
Identity logo(int mi = -1, std::string guid = "") {
  Identity id;
  id.VID = 0x0482;
  id.PID = 0x0aa4;
  id.MI = mi;
  id.Name = "Kyocera logo mode";
  id.Purpose = "logo";
  id.InterfaceGUID = std::move(guid);
  return id;
}

// What the stand-in libwdi pretends (see tests/support/libwdi/libwdi_standin.c), for this process
// and the programs it starts, and the log of the calls it was given.
class Scenario {
 public:
  // `lines` must be empty or end in a newline, because the log line is appended straight after it.
  // The folder is already there, as dir_ has its own initializer.
  explicit Scenario(const std::string& lines) {
    file_ = dir_ / "scenario.txt";
    EXPECT_FALSE(base::writeFile(file_, lines + "log " + base::utf8Text(dir_ / "calls.txt") + "\n"));
    SetEnvironmentVariableW(L"LIBWDI_STANDIN_SCENARIO", file_.c_str());
  }
  ~Scenario() {
    // Clears the variable before deleting the folder, so no later call is pointed at a file that
    // has gone. A second live scenario would lose its setting here too.
    SetEnvironmentVariableW(L"LIBWDI_STANDIN_SCENARIO", nullptr);
    fs::remove_all(dir_);
  }
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;
  std::vector<std::string> calls() const {
    auto text = base::readFile(dir_ / "calls.txt");
    // No log yet means no calls, not a failure. Trimming the whole text first keeps the final
    // newline from adding an empty entry.
    if (!text.ok() || text->empty()) return {};
    auto lines = base::split(base::trimSpace(*text), "\n");
    for (auto& l : lines) l = base::trimSpace(l);
    return lines;
  }

 private:
  fs::path dir_ = testing_support::tempDir("libwdi");
  fs::path file_;
};

// The library loaded the way the elevated step loads it; unloaded and its folder deleted after.
struct Loaded {
  fs::path dir;
  std::unique_ptr<libwdi> lib;
  base::Error err;
  explicit Loaded(const base::EmbeddedTree& files) {
    // loadLibwdi can set `dir` and still fail, as it does for bytes that pass the hash but aren't
    // a DLL. The folder is therefore kept track of separately from the library.
    auto r = loadLibwdi(files, dir);
    if (r.ok()) {
      lib = std::move(*r);
    } else {
      err = r.error();
    }
  }
  ~Loaded() {
    // The order matters: Windows won't delete a DLL file while it is loaded, so the library goes
    // first and its folder after.
    lib.reset();
    if (!dir.empty()) (void)base::removeAll(dir);
  }
};

std::string builtInDLL() {
  auto bytes = libwdiFiles().read("libwdi/libwdi.dll");
  // Gives an empty string when the file isn't embedded, so callers have to check for that before
  // they rely on the bytes.
  return bytes.ok() ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string();
}

TEST(Libwdi, TheBuiltInLibraryIsCheckedWrittenToAnAdminsOnlyFolderAndLoaded) {
  Loaded loaded(libwdiFiles());
  ASSERT_TRUE(loaded.lib) << loaded.err.text();
  EXPECT_TRUE(loaded.lib->createList && loaded.lib->destroyList && loaded.lib->prepare && loaded.lib->install &&
              loaded.lib->strerror);
  EXPECT_TRUE(base::startsWith(base::utf8Text(loaded.dir.filename()), "TamselVazeDealerStation-"));
  wchar_t root[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 0u);
  EXPECT_EQ(loaded.dir.parent_path(), fs::path(root) / L"Temp");
  EXPECT_EQ(base::readFile(loaded.dir / "libwdi.dll").value(), builtInDLL());
  // The folder's access list: protected, the system and the administrators only, read back from
  // the descriptor it is made with and from the folder itself (under wine as wine sees it).
  auto made = base::win::adminsOnlyDescriptor();
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(base::win::daclSddl(made->get()).value_or(L"(none)"), L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_EQ(testing_support::fullControlSids(made->get()), (std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}));
  if (!testing_support::underWine()) {
    EXPECT_EQ(testing_support::folderSddl(loaded.dir), L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  } else {
    // Wine's view of it, made from the mode it gave the folder for that descriptor.
    auto me = base::win::currentUserSid();
    ASSERT_TRUE(me.ok()) << me.error().text();
    EXPECT_EQ(testing_support::folderSddl(loaded.dir), testing_support::wineViewOfPrivate(*me));
  }
}

TEST(Libwdi, RefusesALibraryItCannotTrust) {
  std::string dll = builtInDLL();
  ASSERT_FALSE(dll.empty());
  std::string lower = crypto::hex(crypto::sha256(dll));
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string notDLL = "MZ but not a library";
  std::string notDLLSum = crypto::hex(crypto::sha256(notDLL)) + "\n";
  // Named strings, not temporaries: the embedded files below hold pointers into their bytes, so
  // these must live as long as the cases.
  std::string lowerLine = lower + "\n", upperLine = upper + "\n", changed = dll + "x";
  auto file = [](std::string_view path, const std::string& bytes) {
    return base::EmbeddedFile{path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  };
  struct Case {
    std::vector<base::EmbeddedFile> files;
    std::string want;  // the error text's beginning
    bool madeFolder;
  } cases[] = {
      {{}, "this build has no USB driver library inside it: ", false},
      {{file("libwdi/libwdi.dll", dll)}, "this build does not say what its USB driver library should hash to: ", false},
      {{file("libwdi/libwdi.dll", dll), file("libwdi/libwdi.dll.sha256", upperLine)},
       "the USB driver library inside this program is damaged (sha256 " + lower.substr(0, 16) + ")", false},
      {{file("libwdi/libwdi.dll", changed), file("libwdi/libwdi.dll.sha256", lowerLine)},
       "the USB driver library inside this program is damaged (sha256 ", false},
      {{file("libwdi/libwdi.dll", notDLL), file("libwdi/libwdi.dll.sha256", notDLLSum)},
       "could not load the USB driver library: ", true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.want);
    base::EmbeddedTree tree(c.files);
    Loaded loaded(tree);
    EXPECT_FALSE(loaded.lib);
    EXPECT_TRUE(base::startsWith(loaded.err.text(), c.want)) << loaded.err.text();
    EXPECT_EQ(!loaded.dir.empty(), c.madeFolder);
  }
}

// libwdi's words for codes, as the stand-in has them.
TEST(Libwdi, BindsTheIdentitysDeviceAndSaysWhy) {
  Loaded loaded(libwdiFiles());
  ASSERT_TRUE(loaded.lib) << loaded.err.text();
  const fs::path work = loaded.dir;
  const std::string driverDir = base::utf8Text(work / "driver");
  const std::string hint = logo().NotPresentHint();
  const std::string prepared =
      " path=" + driverDir +
      " inf=quarlo_0482_0aa4.inf type=0 vendor=Tamsel Vaze Solutions guid=(none) cat=0 signing=0 "
      "subject=CN=Tamsel Vaze Vozuvi Rozevav (USB VID_0482 PID_0AA4) wcid=0 external=0";
  const std::string installed = " path=" + driverDir + " inf=quarlo_0482_0aa4.inf hwnd=0 filter=0 timeout=120000";
  const std::string listed = "create list_all=1 list_hubs=0 trim=1";
  // A whole device and both interfaces of a composite one, with the same IDs, in this order.
  const std::string three = "device 0482 0aa4 0 0 usbccgp\ndevice 0482 0aa4 1 1 -\ndevice 0482 0aa4 1 0 -\n";
  struct Case {
    std::string scenario;
    Identity id;
    BindResult want;
    std::vector<std::string> calls;
  } cases[] = {
      {"device 0482 0aa5 0 0 -\ndevice 0482 0aa4 0 0 -\n", logo(),
       {"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."},
       {listed, "prepare 0482:0aa4 composite=0 mi=0" + prepared, "install 0482:0aa4" + installed, "destroy"}},
      // No interface number: the first device with the IDs, composite or not.
      {three, logo(), {"0482:0aa4", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."},
       {listed, "prepare 0482:0aa4 composite=0 mi=0" + prepared, "install 0482:0aa4" + installed, "destroy"}},
      // Interface 0: only a composite device's interface 0.
      {three, logo(0), {"0482:0aa4:00", true, false, "WinUSB", "Kyocera logo mode is set up on this computer."},
       {listed, "prepare 0482:0aa4 composite=1 mi=0" + prepared, "install 0482:0aa4" + installed, "destroy"}},
      {"device 0482 0aa4 0 0 winUSB\n", logo(),
       {"0482:0aa4", true, true, "WinUSB", "Kyocera logo mode is already set up on this computer."}, {listed, "destroy"}},
      {"device 0482 0aa4 0 0 -\n", logo(3),
       {"0482:0aa4:03", false, false, "", "Kyocera logo mode is not plugged in. " + hint}, {listed, "destroy"}},
      {"", logo(), {"0482:0aa4", false, false, "", "No USB device is plugged in. " + hint}, {}},
      {"create -5\ndevice 0482 0aa4 0 0 -\n", logo(), {"0482:0aa4", false, false, "", "No USB device is plugged in. " + hint},
       {listed}},
      {"create -1\ndevice 0482 0aa4 0 0 -\n", logo(),
       {"0482:0aa4", false, false, "", "Could not list the USB devices: Input/output error"}, {listed}},
      {"prepare -12\ndevice 0482 0aa4 0 0 -\n", logo(),
       {"0482:0aa4", false, false, "", "Could not prepare the driver: Could not create the driver files"},
       {listed, "prepare 0482:0aa4 composite=0 mi=0" + prepared, "destroy"}},
      {"prepare -99\ndevice 0482 0aa4 0 0 -\n", logo(),
       {"0482:0aa4", false, false, "", "Could not prepare the driver: libwdi error -99"},
       {listed, "prepare 0482:0aa4 composite=0 mi=0" + prepared, "destroy"}},
      {"install -14\ndevice 0482 0aa4 0 0 -\n", logo(), {"0482:0aa4", false, false, "", "The driver install was cancelled.", true},
       {listed, "prepare 0482:0aa4 composite=0 mi=0" + prepared, "install 0482:0aa4" + installed, "destroy"}},
      {"install -3\ndevice 0482 0aa4 0 0 -\n", logo(),
       {"0482:0aa4", false, false, "", "Windows refused the driver: Access denied (insufficient permissions)"},
       {listed, "prepare 0482:0aa4 composite=0 mi=0" + prepared, "install 0482:0aa4" + installed, "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario + " / " + c.id.String());
    Scenario scenario(c.scenario);
    EXPECT_EQ(loaded.lib->bindWinUSB(work, c.id, ""), c.want);
    if (c.scenario.empty()) continue;  // no scenario file: no log either
    EXPECT_EQ(scenario.calls(), c.calls);
  }
  // The interface GUID goes to libwdi as given (canonical by then).
  Scenario scenario("device 0482 0aa4 0 0 -\n");
  EXPECT_TRUE(loaded.lib->bindWinUSB(work, logo(), "{DEE824EF-729B-4A0E-9C14-B7117D33A817}").OK);
  ASSERT_GE(scenario.calls().size(), 2u);
  EXPECT_NE(scenario.calls()[1].find(" guid={DEE824EF-729B-4A0E-9C14-B7117D33A817} "), std::string::npos);

  EXPECT_EQ(loaded.lib->errorText(-98), "");
  EXPECT_EQ(loaded.lib->errorText(-99), "libwdi error -99");
  EXPECT_EQ(cstr(std::string_view("a\0b", 3)), std::nullopt);
  EXPECT_EQ(cstr("ab"), (std::vector<char>{'a', 'b', '\0'}));
}

TEST(BindWindows, TheResultFileIsNeverWrittenThroughALink) {
  fs::path dir = testing_support::tempDir("result");
  auto made = makeResultFile(dir / "result.json");
  ASSERT_TRUE(made.ok()) << made.error().text();
  const fs::path file = *made;
  ASSERT_FALSE(base::writeFile(file, "a longer old content"));
  EXPECT_FALSE(writeResultSafely(file, "{}"));
  EXPECT_EQ(base::readFile(file).value(), "{}");

  fs::path target = dir / "target";
  ASSERT_FALSE(base::writeFile(target, "keep"));
  ASSERT_TRUE(CreateHardLinkW((dir / "hardlink").c_str(), target.c_str(), nullptr));
  for (const char* name : {"hardlink", "target"}) {
    EXPECT_EQ(writeResultSafely(dir / name, "{}").text(), "the result file is a link — refusing to write through it")
        << name;
  }
  if (CreateSymbolicLinkW((dir / "symlink").c_str(), (dir / "other").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    ASSERT_FALSE(base::writeFile(dir / "other", "keep"));
    EXPECT_TRUE(writeResultSafely(dir / "symlink", "{}"));
    EXPECT_EQ(base::readFile(dir / "other").value(), "keep");
  }
  EXPECT_EQ(base::readFile(target).value(), "keep");
  EXPECT_TRUE(writeResultSafely(dir / "missing", "{}"));
  fs::remove_all(dir);
}

// Wine starts Unix programs too: runs /bin/<command> in `folder` until `done` says it did its
// work. Wine's handle of a Unix process tells nothing of its end, so `done` is watched instead,
// for up to 20 s of real time (the rig's guard, not a timing under test).
template <class Done>
bool runUnix(std::wstring command, const fs::path& folder, Done done) {
  std::wstring line = L"Z:\\bin\\" + command;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 2000 && !done(); ++i) Sleep(10);
  return done();
}

// Removes a link that linkFolder made, never what it leads to.
void unlinkFolder(const fs::path& link) {
  auto gone = [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; };
  if (RemoveDirectoryW(link.c_str()) || gone()) return;
  if (testing_support::underWine()) (void)runUnix(L"rm -f " + link.filename().wstring(), link.parent_path(), gone);
}

// Makes `link` a folder that leads to `target`: a junction where the system makes them (Windows),
// else a directory symbolic link; wine 8 makes neither, but shows a Unix symbolic link as a
// reparse point that opening follows, which is what a junction does. Returns how it was made.
std::string linkFolder(const fs::path& link, const fs::path& target) {
  if (CreateDirectoryW(link.c_str(), nullptr)) {
    base::win::Handle dir(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A mount point's reparse data: the NT name of the target, then an empty print name.
    std::wstring nt = L"\\??\\" + fs::absolute(target).wstring();
    std::vector<BYTE> buf(8 + 8 + (nt.size() + 2) * sizeof(wchar_t));
    auto put16 = [&](std::size_t at, std::size_t v) {
      buf[at] = static_cast<BYTE>(v & 0xFF);
      buf[at + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
    };
    const std::size_t name = nt.size() * sizeof(wchar_t);
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, sizeof tag);
    put16(4, buf.size() - 8);  // the data's length
    put16(8, 0);               // substitute name: offset, length
    put16(10, name);
    put16(12, name + sizeof(wchar_t));  // print name: offset, length
    put16(14, 0);
    std::memcpy(buf.data() + 16, nt.data(), name);
    DWORD got = 0;
    if (dir && DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                               &got, nullptr)) {
      return "junction";
    }
    dir.reset();
    RemoveDirectoryW(link.c_str());
  }
  auto isLink = [&] {
    DWORD attrs = GetFileAttributesW(link.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  // Wine 8 says yes to this and makes nothing: what is there counts.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      isLink()) {
    return "directory symbolic link";
  }
  if (testing_support::underWine() && runUnix(L"ln -s " + target.filename().wstring() + L" " + link.filename().wstring(),
                                              link.parent_path(), [&] { return isLink(); })) {
    return "Unix symbolic link under wine";
  }
  return "";
}

TEST(BindWindows, FinalPathsCompareAsTheFileSystemDoes) {
  struct Case {
    std::wstring expected, opened;
    bool same;
  } cases[] = {
      {L"C:\\Users\\Dealer\\AppData\\Local\\Temp\\quarlo-station-bind-7\\result.json",
       L"C:\\Users\\Dealer\\AppData\\Local\\Temp\\quarlo-station-bind-7\\result.json", true},
      {L"C:\\Users\\Dealer\\AppData\\Local\\Temp\\quarlo-station-bind-7\\result.json",
       L"\\\\?\\C:\\Users\\dealer\\AppData\\Local\\Temp\\QUARLO-station-bind-7\\result.json", true},
      {L"\\\\?\\UNC\\server\\share\\t\\result.json", L"\\\\server\\share\\t\\result.json", true},
      {L"\\\\?\\unc\\server\\share\\t\\result.json", L"\\\\?\\UNC\\server\\share\\t\\result.json", true},
      // Through a junction to somewhere else.
      {L"C:\\Users\\Dealer\\AppData\\Local\\Temp\\quarlo-station-bind-7\\result.json",
       L"\\\\?\\C:\\Windows\\System32\\drivers\\etc\\result.json", false},
      {L"C:\\t\\bind-7\\result.json", L"C:\\t\\bind-70\\result.json", false},
      {L"C:\\t\\bind-7\\result.json", L"C:\\t\\bind-7\\result.json.", false},
      {L"C:\\t\\bind-7\\result.json", L"D:\\t\\bind-7\\result.json", false},
      {L"C:\\t\\BIND~1\\result.json", L"C:\\t\\bind-7\\result.json", false},  // a short name is not the final one
      {L"", L"", false},
      {L"\\\\?\\", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(winplat::shownUtf8(c.expected) + " / " + winplat::shownUtf8(c.opened));
    EXPECT_EQ(sameFinalPath(c.expected, c.opened), c.same);
    EXPECT_EQ(sameFinalPath(c.opened, c.expected), c.same);
  }
}

// The elevated step's write, after the dealer's side (any program running as the dealer) swapped
// the result file's folder for a junction to another folder that holds a file of that name.
TEST(BindWindows, TheResultFileIsNeverWrittenThroughAFolderSwappedForALink) {
  fs::path dir = testing_support::tempDir("swap");
  fs::path bind = dir / "quarlo-station-bind-7";
  fs::path victim = dir / "victim";
  struct Cleanup {
    fs::path dir, link;
    ~Cleanup() {
      unlinkFolder(link);  // first, so that nothing is removed through it
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir, bind};
  ASSERT_TRUE(fs::create_directory(bind));
  ASSERT_TRUE(fs::create_directory(victim));
  ASSERT_FALSE(base::writeFile(victim / "result.json", "keep"));

  auto handed = makeResultFile(bind / "result.json");
  ASSERT_TRUE(handed.ok()) << handed.error().text();
  {
    // The file's own final name: in the folder as the system names it (long names, no link yet).
    base::win::Handle folder(CreateFileW(bind.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    auto where = finalPath(folder.get());
    ASSERT_TRUE(where.ok()) << where.error().text();
    EXPECT_TRUE(sameFinalPath((*where / "result.json").wstring(), handed->wstring())) << *handed;
    EXPECT_FALSE(handed->wstring().starts_with(L"\\\\?\\")) << *handed;
  }
  EXPECT_EQ(base::readFile(*handed).value(), "");
  EXPECT_FALSE(writeResultSafely(*handed, "{\"ok\":true}"));
  EXPECT_EQ(base::readFile(bind / "result.json").value(), "{\"ok\":true}");
  // A name that is taken is never opened, also not by the dealer's side.
  EXPECT_FALSE(makeResultFile(bind / "result.json").ok());
  EXPECT_FALSE(makeResultFile(victim / "result.json").ok());
  EXPECT_EQ(base::readFile(victim / "result.json").value(), "keep");

  fs::rename(bind, dir / "moved-away");
  std::string how = linkFolder(bind, victim);
  if (how.empty()) GTEST_SKIP() << "this system makes neither junctions nor folder links";
  SCOPED_TRACE(how);
  ASSERT_EQ(base::readFile(*handed).value(), "keep");  // the handed path now leads to the victim
  base::Error err = writeResultSafely(*handed, "{\"ok\":true}");
  EXPECT_TRUE(err.text().starts_with("the path to the result file leads elsewhere (")) << err.text();
  EXPECT_TRUE(err.text().ends_with("victim\\result.json) — refusing to write through a link")) << err.text();
  EXPECT_EQ(base::readFile(victim / "result.json").value(), "keep");

  // The elevated program itself: it exits 4 and the victim keeps its content.
  const fs::path station = testing_support::binDir() / "station.exe";
  Scenario scenario("device 0482 0aa4 0 0 -\n");
  auto code = shellExecuteRunAs(station, bindChildParams("0482:0aa4", *handed, ""), std::chrono::minutes(1));
  ASSERT_TRUE(code.ok()) << code.error().text();
  EXPECT_EQ(*code, 4u);
  EXPECT_EQ(base::readFile(victim / "result.json").value(), "keep");
}

// On a standard account the consent prompt runs the step as an administrator's own account: the
// result file's folder and the file in it let the administrators and the system in.
TEST(BindWindows, TheResultFolderLetsTheAdministratorsIn) {
  auto me = base::win::currentUserSid();
  ASSERT_TRUE(me.ok()) << me.error().text();
  std::wstring folderList;
  fs::path folder;
  auto r = station::bindThroughChild(
      logo(),
      [&](const std::string&, const fs::path& result, const std::string&) -> base::Result<station::StepExit> {
        folder = result.parent_path();
        folderList = testing_support::folderSddl(folder);
        return station::StepExit{0};
      },
      station::kPromptDeclined, makeResultFile);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(base::utf8Text(folder.filename()).starts_with("quarlo-station-bind-")) << folder;
  if (!testing_support::underWine()) {
    EXPECT_EQ(folderList, L"D:P(A;OICI;FA;;;" + *me + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  } else {
    EXPECT_EQ(folderList, testing_support::wineViewOfPrivate(*me));
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(BindWindows, TheStepsExitCodeIsTheDwordItIs) {
  const fs::path child = testing_support::programPath("child_exit");
  struct Case {
    const char* arg;
    station::StepExit want;
  } cases[] = {{"0", 0}, {"2", 2}, {"4", 4}, {"-1073741819", 3221225477u}};  // the last: an access violation
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    auto code = shellExecuteRunAs(child, c.arg, std::chrono::minutes(1));
    ASSERT_TRUE(code.ok()) << code.error().text();
    EXPECT_EQ(*code, c.want);
  }
  EXPECT_EQ(station::bindResultFromExit(logo(), 3221225477u).Message,
            "The driver step ended (code 3221225477) without saying what happened.");
  auto missing = shellExecuteRunAs(testing_support::binDir() / "no-such-program.exe", "", std::chrono::minutes(1));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().text().starts_with("could not start the driver step: ")) << missing.error().text();
}

// What apartment the thread is in: APTTYPE_STA, _MTA, _MAINSTA, or -1 when COM is not set up.
int apartment() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? static_cast<int>(type) : -1;
}

TEST(BindWindows, TheConsentPromptIsAskedForFromASingleThreadedApartment) {
  std::thread([] {
    ASSERT_EQ(apartment(), -1);
    {
      ComApartment com;
      EXPECT_EQ(com.result(), S_OK);
      EXPECT_TRUE(apartment() == APTTYPE_STA || apartment() == APTTYPE_MAINSTA) << apartment();
      ComApartment again;  // nested: counted, and undone in turn
      EXPECT_EQ(again.result(), S_FALSE);
    }
    EXPECT_EQ(apartment(), -1);  // undone as often as it was done
  }).join();
  std::thread([] {
    // A thread in the multi-threaded apartment stays there: nothing to undo.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
      ComApartment com;
      EXPECT_EQ(com.result(), RPC_E_CHANGED_MODE);
      EXPECT_EQ(apartment(), APTTYPE_MTA);
    }
    EXPECT_EQ(apartment(), APTTYPE_MTA);
    CoUninitialize();
  }).join();
  // The start leaves the calling thread as it found it.
  std::thread([] {
    auto code = shellExecuteRunAs(testing_support::programPath("child_exit"), "0", std::chrono::minutes(1));
    EXPECT_TRUE(code.ok());
    EXPECT_EQ(apartment(), -1);
  }).join();
}

TEST(BindWindows, ChildParameters) {
  // The path is quoted so that one with spaces stays a single argument. An empty GUID leaves out
  // the whole option, as the second call shows.
  EXPECT_EQ(bindChildParams("0482:0aa4:01", L"C:\\Users\\me\\Temp\\quarlo-station-bind-7\\result.json",
                            "{DEE824EF-729B-4A0E-9C14-B7117D33A817}"),
            "--bind-driver 0482:0aa4:01 --result \"C:\\Users\\me\\Temp\\quarlo-station-bind-7\\result.json\" "
            "--interface-guid {DEE824EF-729B-4A0E-9C14-B7117D33A817}");
  EXPECT_EQ(bindChildParams("0482:0aa4", L"C:\\t\\r.json", ""), "--bind-driver 0482:0aa4 --result \"C:\\t\\r.json\"");
}

// The whole road: this build's station.exe started through "runas", the stand-in libwdi inside it.
TEST(BindWindows, TheElevatedProgramBindsAndReports) {
  const fs::path station = testing_support::binDir() / "station.exe";
  ASSERT_TRUE(fs::exists(station)) << station;
  struct Case {
    std::string scenario;
    Identity id;
    BindResult want;
  } cases[] = {
      {"device 0482 0aa4 1 1 -\n", logo(1, "{dee824ef-729b-4a0e-9c14-b7117d33a817}"),
       {"0482:0aa4:01", true, false, "WinUSB", "USB 0482:0AA4 is set up on this computer."}},
      {"device 0482 0aa4 0 0 WinUSB\n", logo(),
       {"0482:0aa4", true, true, "WinUSB", "USB 0482:0AA4 is already set up on this computer."}},
      {"install -14\ndevice 0482 0aa4 0 0 -\n", logo(), {"0482:0aa4", false, false, "", "The driver install was cancelled.", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Scenario scenario(c.scenario);
    auto r = bindDriverElevated(station, c.id);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.want);
    auto calls = scenario.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "create list_all=1 list_hubs=0 trim=1");
    if (c.id.MI == 1) {
      ASSERT_GE(calls.size(), 2u);
      EXPECT_NE(calls[1].find("composite=1 mi=1"), std::string::npos) << calls[1];
      EXPECT_NE(calls[1].find(" guid={DEE824EF-729B-4A0E-9C14-B7117D33A817} "), std::string::npos) << calls[1];
      // The step's protected folder is gone with it.
      std::string line = calls[1];
      std::size_t from = line.find(" path=") + 6;
      fs::path driver = base::pathFromUtf8(line.substr(from, line.find(" inf=") - from));
      EXPECT_EQ(driver.filename(), "driver");
      EXPECT_FALSE(fs::exists(driver.parent_path())) << driver;
    }
  }
}

TEST(BindWindows, TheLicenceComesWithTheLibrary) {
  std::string licence = station::LibwdiLicense();
  auto embedded = libwdiFiles().read("libwdi/LICENSE");
  ASSERT_TRUE(embedded.ok());
  EXPECT_EQ(licence, std::string(reinterpret_cast<const char*>(embedded->data()), embedded->size()));
  // Equality alone would also hold for two empty texts, so the licence is checked for content as
  // well.
  EXPECT_FALSE(licence.empty());
}

}  // namespace
}  // namespace winplat
