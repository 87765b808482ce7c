#include "daemon.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "link.hpp"
#include "phonesim/core/run.hpp"
#include "phonesim/core/sh.hpp"
#include "phonesim/core/sha256.hpp"
#include "wire.hpp"

namespace phonesimd {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using phonesim::ConfigError;
using phonesim::json;
using phonesim::Session;

// How often the daemon looks for a new connection, and how often at the description (a phone
// plugged in or pulled out shows within that time).
constexpr auto kAcceptTick = std::chrono::milliseconds(20);
constexpr int kTicksPerLook = 10;
// A sync request names a path of at most this many bytes; a pushed file holds at most this many.
constexpr uint32_t kMaxSyncPath = 1024;
constexpr size_t kMaxPushedFile = 512u * 1024 * 1024;
constexpr size_t kSyncChunk = 64 * 1024;
// Output is sent once this much is waiting, so a long dump does not sit in memory whole.
constexpr size_t kOutputBatch = 64 * 1024;

struct Look {
  bool present = false;
  std::string state;
  std::string banner;  // "" for a phone that asks for authorisation
  bool operator==(const Look&) const = default;
};

// The features an adbd of the phone's Android version offers; they decide how adb 29 talks to
// it (exit codes with shell_v2, streamed installs with cmd, 64-bit stat with stat_v2).
std::string features(int sdk) {
  if (sdk >= 28) return "shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir";
  if (sdk >= 24) return "shell_v2,cmd,stat_v2";
  return "";
}

bool bannerState(const std::string& state) {
  return state == "device" || state == "recovery" || state == "sideload" || state == "rescue";
}

// Ends a service whose call hung, once the host gives up on it.
struct StreamEnded {};

// A call's output as a stream carries it: shell protocol v2 packets, or raw bytes with standard
// error mixed into standard output (the legacy shell and exec).
class StreamIo final : public phonesim::Io {
 public:
  StreamIo(Stream& stream, Link& link, bool v2) : stream_(stream), link_(link), v2_(v2) {}
  void out(std::string_view s) override { add(ShellId::stdoutData, s); }
  void err(std::string_view s) override { add(v2_ ? ShellId::stderrData : ShellId::stdoutData, s); }
  void flush() override {
    std::string bytes;
    for (auto& [id, data] : pending_) bytes += v2_ ? shellPacket(id, data) : data;
    pending_.clear();
    size_ = 0;
    if (!bytes.empty()) stream_.write(bytes);
  }
  [[noreturn]] void hang() override {
    flush();
    stream_.waitEnded();
    throw StreamEnded{};
  }
  void cableOut() override {
    flush();
    // What the phone printed before the cable came out reached the computer: the host takes it
    // before the link goes, or adb may drop it with the link on a busy machine.
    stream_.waitTaken();
    link_.drop();
  }

 private:
  void add(ShellId id, std::string_view s) {
    if (s.empty()) return;
    if (!pending_.empty() && pending_.back().first == id) pending_.back().second += s;
    else pending_.emplace_back(id, std::string(s));
    size_ += s.size();
    if (size_ >= kOutputBatch) flush();
  }

  Stream& stream_;
  Link& link_;
  bool v2_;
  std::vector<std::pair<ShellId, std::string>> pending_;
  size_t size_ = 0;
};

class Daemon {
 public:
  Daemon(const Options& o, std::string serial) : o_(o), serial_(std::move(serial)) {}

  Look look() {
    Look l;
    Session s(o_.paths);
    s.open();
    if (const phonesim::Phone* p = s.phone(serial_)) {
      l.present = true;
      l.state = p->state;
      if (bannerState(p->state)) {
        l.banner = p->state + "::ro.product.name=" + p->prop("ro.product.name") +
                   ";ro.product.model=" + p->prop("ro.product.model") + ";ro.product.device=" +
                   p->prop("ro.product.device") + ";features=" + features(p->sdk());
      }
    }
    s.release();
    return l;
  }

  LinkHooks hooks() {
    LinkHooks h;
    h.hello = [this]() -> std::optional<std::string> {
      Look l;
      try {
        l = look();
      } catch (const ConfigError& e) {
        std::fprintf(stderr, "phonesimd: %s\n", e.what());
        return std::nullopt;
      }
      if (!l.present) return std::nullopt;
      if (l.state == "unauthorized") return std::string();
      if (l.banner.empty()) return std::nullopt;
      return l.banner;
    };
    h.offers = [](const std::string& service) {
      return service.rfind("shell:", 0) == 0 || service.rfind("shell,", 0) == 0 || service.rfind("exec:", 0) == 0 ||
             service == "sync:" || service.rfind("reboot:", 0) == 0;
    };
    h.runService = [this](const std::string& service, Stream& stream, Link& link) {
      try {
        if (service.rfind("shell", 0) == 0) shell(service, stream, link);
        else if (service.rfind("exec:", 0) == 0) exec(service, stream, link);
        else if (service == "sync:") sync(stream);
        else log(json{{"service", service}});  // reboot: the phone is back at once
      } catch (const StreamEnded&) {
      } catch (const ConfigError& e) {
        std::fprintf(stderr, "phonesimd: %s\n", e.what());
      }
    };
    return h;
  }

  int run();

 private:
  json entry(json fields) {
    json e = {{"time", phonesim::os::utcNow()}, {"pid", phonesim::os::processId()}, {"face", "daemon"},
              {"serial", serial_}};
    for (auto it = fields.begin(); it != fields.end(); ++it) e[it.key()] = it.value();
    return e;
  }
  void log(json fields) {
    Session s(o_.paths);
    s.open();
    s.appendLog(entry(std::move(fields)));
    s.release();
  }

  // Runs a script on the phone and sends what it printed; the exit status when it ran to its
  // end, nullopt when the phone was pulled out meanwhile (the link is then dropped).
  std::optional<int> runScript(const std::string& service, const std::string& script, const std::optional<std::string>& input,
                               StreamIo& io, Link& link) {
    Session s(o_.paths);
    int status = 0;
    try {
      s.open();
      json fields = {{"service", service}};
      if (input) fields["stdin"] = *input;
      s.appendLog(entry(fields));
      status = phonesim::runOnPhone(s, io, serial_, script);
    } catch (const ConfigError& e) {
      io.err(std::string("phonesim: ") + e.what() + "\n");
      status = 2;
    }
    bool gone = s.phone(serial_) == nullptr;
    s.close();
    if (gone) {
      // The cable came out during the call (cableOut dropped the link): no exit status comes.
      link.drop();
      return std::nullopt;
    }
    io.flush();
    return status;
  }

  // "shell,v2,TERM=xterm,raw:COMMAND", "shell:COMMAND": the phone's shell; without a command it
  // runs what comes on standard input (the v2 framing carries its end).
  void shell(const std::string& service, Stream& stream, Link& link) {
    size_t colon = service.find(':');
    std::string options = service.substr(0, colon);
    std::string command = service.substr(colon + 1);
    bool v2 = false;
    for (size_t at = 0; at <= options.size();) {
      size_t comma = options.find(',', at);
      if (comma == std::string::npos) comma = options.size();
      if (options.compare(at, comma - at, "v2") == 0 && comma - at == 2) v2 = true;
      at = comma + 1;
    }
    std::optional<std::string> input;
    if (command.empty()) {
      if (!v2) {
        // The legacy shell has no end of input: it would wait for the host forever.
        stream.waitEnded();
        return;
      }
      input = readShellInput(stream);
      if (!input) return;
    }
    StreamIo io(stream, link, v2);
    auto status = runScript(service, input ? *input : command, input, io, link);
    if (status && v2) stream.write(shellPacket(ShellId::exit, std::string(1, static_cast<char>(*status & 0xff))));
  }

  // Standard input of a v2 shell up to its close; nullopt when the stream ended first.
  std::optional<std::string> readShellInput(Stream& stream) {
    std::string input;
    std::string head;
    while (stream.read(head, 5)) {
      auto id = static_cast<ShellId>(static_cast<unsigned char>(head[0]));
      uint32_t length = getU32(head, 1);
      if (length > kMaxAcceptedPayload) return std::nullopt;
      std::string data;
      if (length && !stream.read(data, length)) return std::nullopt;
      if (id == ShellId::stdinData) input += data;
      else if (id == ShellId::closeStdin) return input;
    }
    return std::nullopt;
  }

  // "exec:COMMAND": raw output, no exit status. "cmd package install ... -S SIZE" (and the pm
  // form) takes the APK's bytes from the stream first, the way adb 29 streams an install.
  void exec(const std::string& service, Stream& stream, Link& link) {
    std::string command = service.substr(5);
    phonesim::ShScript parsed = phonesim::parseSh(command);
    StreamIo io(stream, link, false);
    if (parsed.error.empty() && parsed.commands.size() == 1) {
      const auto& w = parsed.commands[0].words;
      size_t verb = 0;
      if (w.size() >= 3 && w[0] == "cmd" && w[1] == "package" && w[2] == "install") verb = 2;
      else if (w.size() >= 2 && w[0] == "pm" && w[1] == "install") verb = 1;
      auto sizeAt = std::find(w.begin(), w.end(), "-S");
      if (verb && sizeAt != w.end() && sizeAt + 1 != w.end()) {
        streamedInstall(service, w, verb, static_cast<size_t>(sizeAt - w.begin()), stream, io);
        return;
      }
    }
    runScript(service, command, std::nullopt, io, link);
  }

  void streamedInstall(const std::string& service, const std::vector<std::string>& w, size_t verb, size_t sizeAt,
                       Stream& stream, StreamIo& io) {
    uint64_t size = 0;
    try {
      size = std::stoull(w[sizeAt + 1]);
    } catch (const std::exception&) {
      io.out("Error: invalid size " + w[sizeAt + 1] + "\n");
      io.flush();
      return;
    }
    if (size > kMaxPushedFile) {
      io.out("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
      io.flush();
      return;
    }
    std::string bytes;
    if (!stream.read(bytes, static_cast<size_t>(size))) return;  // the host gave up
    phonesim::InstallRequest req;
    req.fileName = "base.apk";  // a streamed install has no file name; the package manager uses this one
    req.sha256 = phonesim::sha256Hex(bytes);
    for (size_t i = verb + 1; i < w.size(); ++i) {
      if (i == sizeAt || i == sizeAt + 1) continue;
      req.options.push_back(w[i]);
    }
    Session s(o_.paths);
    std::string status;
    try {
      s.open();
      s.appendLog(entry({{"service", service}, {"bytes", size}, {"sha256", req.sha256}}));
      status = phonesim::installOnPhone(s, serial_, req);
    } catch (const ConfigError& e) {
      status = std::string("Failure [INSTALL_FAILED_INTERNAL_ERROR: phonesim: ") + e.what() + "]";
    }
    s.close();
    io.out(status + "\n");
    io.flush();
  }

  // The file service: STAT (both forms), SEND and RECV, LIST of nothing, QUIT.
  void sync(Stream& stream) {
    std::string head;
    while (stream.read(head, 8)) {
      std::string id = head.substr(0, 4);
      uint32_t length = getU32(head, 4);
      if (id == "QUIT") return;
      if (length > kMaxSyncPath) {
        syncFail(stream, "path too long");
        return;
      }
      std::string path;
      if (length && !stream.read(path, length)) return;
      if (id == "STAT" || id == "STA2" || id == "LST2") {
        stream.write(statAnswer(id, path));
      } else if (id == "LIST" || id == "LIS2") {
        // Nothing is listed: the station never lists folders on the phone.
        stream.write("DONE" + std::string(id == "LIST" ? 16 : 72, '\0'));
      } else if (id == "SEND") {
        if (!receiveFile(stream, path)) return;
      } else if (id == "RECV") {
        sendFile(stream, path);
      } else {
        syncFail(stream, "unknown sync request " + id);
        return;
      }
    }
  }

  std::string statAnswer(const std::string& id, const std::string& path) {
    Session s(o_.paths);
    s.open();
    phonesim::PhoneStat st = s.files(serial_).stat(path);
    s.release();
    std::string out = id;
    if (id == "STAT") {
      putU32(out, st.mode);
      putU32(out, static_cast<uint32_t>(st.size));
      putU32(out, static_cast<uint32_t>(st.mtime));
      return out;
    }
    putU32(out, st.exists ? 0 : 2);  // ENOENT
    putU64(out, st.exists ? 0xfd00 : 0);  // dev
    putU64(out, st.exists ? 1 : 0);  // ino
    putU32(out, st.mode);
    putU32(out, st.exists ? 1 : 0);  // nlink
    putU32(out, st.exists ? 2000 : 0);  // uid: shell
    putU32(out, st.exists ? 2000 : 0);  // gid
    putU64(out, st.size);
    putU64(out, static_cast<uint64_t>(st.mtime));  // atime
    putU64(out, static_cast<uint64_t>(st.mtime));
    putU64(out, static_cast<uint64_t>(st.mtime));  // ctime
    return out;
  }

  void syncFail(Stream& stream, const std::string& why) { stream.write(syncHeader("FAIL", static_cast<uint32_t>(why.size())) + why); }

  // SEND "path,mode", then DATA chunks and DONE with the file's time. False when the stream broke.
  bool receiveFile(Stream& stream, const std::string& pathAndMode) {
    size_t comma = pathAndMode.rfind(',');
    std::string path = comma == std::string::npos ? pathAndMode : pathAndMode.substr(0, comma);
    uint32_t mode = 0644;
    if (comma != std::string::npos) {
      try {
        mode = static_cast<uint32_t>(std::stoul(pathAndMode.substr(comma + 1)));
      } catch (const std::exception&) {
      }
    }
    std::string bytes;
    std::string head;
    bool tooBig = false;
    for (;;) {
      if (!stream.read(head, 8)) return false;
      std::string id = head.substr(0, 4);
      uint32_t value = getU32(head, 4);
      if (id == "DONE") {
        if (tooBig) {
          syncFail(stream, "No space left on device");
          return true;
        }
        Session s(o_.paths);
        s.open();
        s.appendLog(entry({{"service", "sync:"}, {"send", path}, {"bytes", bytes.size()},
                           {"sha256", phonesim::sha256Hex(bytes)}}));
        std::string why = s.files(serial_).write(path, bytes, mode, value);
        s.release();
        if (why.empty()) stream.write(syncHeader("OKAY", 0));
        else syncFail(stream, "couldn't create file: " + why);
        return true;
      }
      if (id != "DATA" || value > kMaxAcceptedPayload) {
        syncFail(stream, "invalid data message");
        return false;
      }
      std::string chunk;
      if (value && !stream.read(chunk, value)) return false;
      if (bytes.size() + chunk.size() > kMaxPushedFile) tooBig = true;
      if (!tooBig) bytes += chunk;
    }
  }

  void sendFile(Stream& stream, const std::string& path) {
    Session s(o_.paths);
    s.open();
    auto bytes = s.files(serial_).read(path);
    s.release();
    if (!bytes) {
      syncFail(stream, "No such file or directory");
      return;
    }
    for (size_t at = 0; at < bytes->size(); at += kSyncChunk) {
      std::string_view part = std::string_view(*bytes).substr(at, kSyncChunk);
      if (!stream.write(syncHeader("DATA", static_cast<uint32_t>(part.size())) + std::string(part))) return;
    }
    stream.write(syncHeader("DONE", 0));
  }

  Options o_;
  std::string serial_;
};

int Daemon::run() {
  asio::io_context ioc;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(o_.address, ec);
  if (ec) {
    std::fprintf(stderr, "phonesimd: bad address %s\n", o_.address.c_str());
    return 2;
  }
  tcp::acceptor acceptor(ioc);
  int port = o_.port;
  auto listen = [&]() -> std::string {
    boost::system::error_code e;
    acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), e);
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), e);
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (!e) acceptor.non_blocking(true, e);
    if (e) {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      return e.message();
    }
    port = acceptor.local_endpoint().port();
    return {};
  };
  if (std::string why = listen(); !why.empty()) {
    std::fprintf(stderr, "phonesimd: cannot listen on %s:%d: %s\n", o_.address.c_str(), port, why.c_str());
    return 1;
  }
  std::printf("phonesimd: %s on %s:%d\n", serial_.c_str(), o_.address.c_str(), port);
  std::fflush(stdout);

  Look current;
  try {
    current = look();
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "phonesimd: %s\n", e.what());
    return 2;
  }
  std::vector<std::shared_ptr<Link>> links;
  auto dropAll = [&] {
    for (auto& l : links) l->drop();
  };
  for (int tick = 0;; ++tick) {
    if (tick % kTicksPerLook == 0) {
      Look now = current;
      try {
        now = look();
      } catch (const ConfigError& e) {
        std::fprintf(stderr, "phonesimd: %s\n", e.what());  // an edit in progress: keep what was
      }
      if (!(now == current)) {
        // Any change of the phone is a new connection for the host: it meets the new state then.
        dropAll();
        current = now;
      }
      if (!current.present && acceptor.is_open()) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
      } else if (current.present && !acceptor.is_open()) {
        if (std::string why = listen(); !why.empty()) {
          std::fprintf(stderr, "phonesimd: cannot listen again on port %d: %s\n", port, why.c_str());
        }
      }
      std::erase_if(links, [](const std::shared_ptr<Link>& l) { return l->idle(); });
    }
    while (acceptor.is_open()) {
      tcp::socket socket(ioc);
      boost::system::error_code e;
      acceptor.accept(socket, e);
      if (e) break;
      socket.non_blocking(false, e);
      auto link = std::make_shared<Link>(std::move(socket), hooks());
      link->start();
      links.push_back(std::move(link));
    }
    std::this_thread::sleep_for(kAcceptTick);
  }
}

}  // namespace

int serve(const Options& options) {
  std::string serial = options.serial;
  try {
    Session s(options.paths);
    s.open();
    const auto& phones = s.config().phones;
    s.release();
    if (serial.empty()) {
      if (phones.size() != 1) {
        std::fprintf(stderr, "phonesimd: the description has %s phones: name one with --serial\n",
                     std::to_string(phones.size()).c_str());
        return 2;
      }
      serial = phones[0].serial;
    } else if (std::none_of(phones.begin(), phones.end(), [&](const phonesim::Phone& p) { return p.serial == serial; })) {
      std::fprintf(stderr, "phonesimd: the description has no phone %s\n", serial.c_str());
      return 2;
    }
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "phonesimd: %s\n", e.what());
    return 2;
  }
  Daemon d(options, serial);
  return d.run();
}

}  // namespace phonesimd
