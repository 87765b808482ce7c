// Writing one part to the phone, and the dealer key that binds the launcher to the dealer.
#include <algorithm>

#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "installer/flow.hpp"
#include "installer/flow_steps.hpp"
#include "installer/parsers.hpp"
#include "installer/service_client.hpp"
#include "installer/shell_safety.hpp"
#include "installer/verify_payload.hpp"

namespace installer {

using namespace flowsteps;

namespace {

// The launcher's key pair is RSA-2048 or larger: its public key is never shorter.
constexpr std::size_t kMinPublicKeyBytes = 256;

// A code of 1 means the launcher took the key. Any other code with an empty note is an answer that
// refused it, and a note means no result could be read at all. deliverKey relies on this
// difference to choose between a reinstall and giving up.
struct Attempt {
  int code = 0;
  std::string note;  // set when the launcher did not answer at all
};

// The key is handed over on the shell's standard input: the wrapped key would make the command
// line longer than some phones' shells take.
base::Result<Attempt> attemptKey(const base::Ctx& ctx, const Tools& tools, const std::string& serial,
                                 const std::string& phoneSerial, const std::string& level, const Artifact& a) {
  auto pub = readPublicKey(ctx, tools.adb, serial, zvtComponent(a, "PubKeyReceiver"));
  if (!pub.ok()) return pub.error();
  auto key = tools.client.MintDeviceKey(ctx, phoneSerial, *pub, level, a.Lane);
  if (!key.ok()) return key.error();
  const std::string receiver = zvtComponent(a, "KeyReceiver");
  for (base::Error err : {checkComponent(receiver), checkBase64("wrapped key", key->WrappedKey),
                          checkBase64("key's package", key->Package), checkBase64("key's signature", key->Sig),
                          checkKeyID(key->KID)}) {
    if (err) return err;
  }
  const std::string script = base::cat("am broadcast -n ", receiver, " -a com.quarlo.zvt.SET_DEALER_KEY --es wrapped ",
                                       key->WrappedKey, " --es package ", key->Package, " --es sig ", key->Sig,
                                       " --es kid ", key->KID, "\nexit\n");
  AdbOutput out = tools.adb.shellInput(ctx, serial, script);
  // What the phone said beside a failure is the only clue the dealer gets; the script itself
  // (which holds the key) never goes into the text.
  if (out.err) {
    std::string said = trimmed(out.text);
    return said.empty() ? out.err : base::Error::wrapText(base::cat(out.err.text(), ": ", said), out.err);
  }
  if (std::optional<int> code = ParseBroadcastResult(out.text)) return Attempt{*code, ""};
  return Attempt{0, "ZVT did not answer"};
}

}  // namespace

base::Error installBytes(const base::Ctx& ctx, const Tools& tools, const std::string& serial, const std::string& lane,
                         const std::string& package, const std::string& bytes, const std::string& label,
                         const std::function<void()>& after) {
  if (base::Error err = verifyAPKSigner(bytes, package, tools.signers)) return err;
  if (base::Error err = checkPackage(package)) return err;
  std::string name = package;
  std::replace(name.begin(), name.end(), '.', '-');
  auto staged = StagedBuild::write(tools.adb.stageDir(), "zvt-part-" + name + ".apk", bytes);
  if (!staged.ok()) return staged.error();
  tools.progress.Detail("Writing the " + label + " to the phone \xE2\x80\x94 leave the cable in\xE2\x80\xA6");
  Installed got = installFile(ctx, tools.adb, serial, *staged);
  if (got.notRun) return got.notRun;
  if (got.unanswered) return got.unanswered;
  if (!got.ok) return base::Error(base::cat("the phone refused the ", label, ": ", explainRefusal(lane, got.refusal)));
  if (after) after();
  return {};
}

// Returns the key as the base64 text the launcher sent, which is the form attemptKey passes on to
// MintDeviceKey. The decoding here only proves that the text is readable and long enough.
base::Result<std::string> readPublicKey(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial,
                                        const std::string& component) {
  AdbOutput out = shell(adb, ctx, serial, {"am", "broadcast", "-n", component, "-a", "com.quarlo.zvt.GET_PUBLIC_KEY"});
  if (out.err) return out.err;
  std::optional<int> code = ParseBroadcastResult(out.text);
  std::optional<std::string> data = ParseBroadcastData(out.text);
  // Both are needed: ParseBroadcastData gives nullopt for an empty data="", so a result of 1 with
  // no key ends in the error below.
  if (code == 1 && data) {
    std::optional<std::string> der = crypto::fromBase64(*data);
    if (!der || der->size() < kMinPublicKeyBytes) return base::Error("Tamsel Vaze's launcher gave a key that cannot be read");
    return *data;
  }
  return base::Error("Tamsel Vaze's launcher did not give its key (" + trimmed(out.text) + ")");
}

// Tries once, and if the launcher answers with anything but 1, uninstalls it, installs a fresh
// copy and tries once more. There is no third attempt.
base::Error deliverKey(const base::Ctx& ctx, const Tools& tools, const std::string& serial,
                       const std::string& phoneSerial, const std::string& level, const Artifact& a) {
  auto first = attemptKey(ctx, tools, serial, phoneSerial, level, a);
  if (!first.ok()) return first.error();
  if (first->code == 1) return {};
  // Silence is not taken as a sign of an old key, so it ends here and does not lead to an
  // uninstall.
  if (!first->note.empty()) return base::Error("the phone did not take its dealer key: " + first->note);

  // The launcher answered and kept its old key: only a clean install forgets it.
  tools.progress.Detail("Tamsel Vaze's launcher held an old key \xE2\x80\x94 reinstalling it clean\xE2\x80\xA6");
  AdbOutput out = shell(tools.adb, ctx, serial, {"pm", "uninstall", a.DeviceOwnerPackage});
  if (out.err || out.text.find("Success") == std::string::npos) {
    return base::Error("could not clear the old launcher: " + trimmed(out.text));
  }
  auto bytes = tools.client.DownloadPart(ctx, a.ZVT ? &*a.ZVT : nullptr);
  if (!bytes.ok()) return bytes.error();
  if (base::Error err = VerifyPayload(*bytes, a.ZVT ? a.ZVT->SHA256 : "")) return err;
  if (base::Error err = installBytes(ctx, tools, serial, a.Lane, a.DeviceOwnerPackage, *bytes, "launcher")) return err;

  auto second = attemptKey(ctx, tools, serial, phoneSerial, level, a);
  if (!second.ok()) return second.error();
  if (second->code != 1) return base::Error("the phone did not take its dealer key (" + second->note + ")");
  return {};
}

}  // namespace installer
