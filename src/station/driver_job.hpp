#pragma once
// Binding WinUSB to the service's identities: the result records (the "driver" job itself is
// Jobs::driver), and the small protocol between the station and its elevated driver step (a child
// copy of the program): its parameters, its exit codes and the result file it writes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "station/usb.hpp"

namespace station {

// {"identity", "ok", "already", "driver", "message"}: one identity's outcome, as the job reports it.
Json bindResultJson(const BindResult& r);
// What the elevated step writes into its result file: the job's object, with "declined": true
// added when the one asked said no.
Json bindStepResultJson(const BindResult& r);
// The inverse, for what the step wrote; nothing unless it is such an object with a string
// "identity" (missing flags and texts keep their zero value).
std::optional<BindResult> parseBindResult(std::string_view text);

inline constexpr std::string_view kMalformedGUID = "the server sent a malformed interface GUID";
inline constexpr std::string_view kPromptDeclined = "The Windows prompt was declined — nothing was changed.";

// A braced GUID ("{0a1b2c3d-...}", either letter case) in canonical form: braces and upper-case
// hexadecimal groups 8-4-4-4-12. Nothing for any other text.
std::optional<std::string> canonicalGUID(std::string_view text);

// How the elevated step ends.
enum class BindExit : int { bound = 0, notBound = 1, already = 2, noResultFile = 4 };
// The code for an outcome whose result file was written.
BindExit bindExitFor(const BindResult& r);
// An exit code as the system reports it: on Windows a DWORD, which for a crashed step is the
// exception's status (0xC0000005 is 3221225477, never a negative number).
using StepExit = std::uint32_t;
// What the parent makes of an exit code when the step left no readable result.
BindResult bindResultFromExit(const Identity& id, StepExit code);

// The elevated step ran (or was refused by the one who was asked): its exit code, or an error.
// An error with the identity errBindDeclined means the dealer declined the system's prompt.
inline const base::ErrorId errBindDeclined{"the prompt was declined"};
// Runs the elevated step for one identity: the identity's text, the result file the step writes
// into (made empty by the caller), and the canonical interface GUID or empty.
using RunElevatedStep = std::function<base::Result<StepExit>(
    const std::string& identity, const std::filesystem::path& result, const std::string& guid)>;

// Makes the empty result file at `path` (a name not yet taken, in the folder just made for it)
// and returns the path to hand to the step. The plain form writes an empty file and returns
// `path`; Windows hands over the file's final path (see winplat::makeResultFile).
using MakeResultFile = std::function<base::Result<std::filesystem::path>(const std::filesystem::path& path)>;
base::Result<std::filesystem::path> plainResultFile(const std::filesystem::path& path);

// The parent's side of one binding, common to both systems: checks the interface GUID before any
// prompt, makes the empty result file (`make`) in a private temporary folder that the system's
// administrators may open too (the step may run as another account; the folder is deleted when
// this returns), runs the step and reads what it wrote, else goes by its exit code. A declined
// prompt becomes a declined result with `declined` as its message. An error means the step could not be
// run at all.
base::Result<BindResult> bindThroughChild(const Identity& id, const RunElevatedStep& run, std::string_view declined,
                                          const MakeResultFile& make = plainResultFile);

// What the elevated step needs of its system.
struct BindStepSeams {
  std::function<bool()> elevated;        // the process runs with administrator rights
  std::string notElevated;               // the dealer's sentence when it does not (a declined result)
  // Binds WinUSB (or its equivalent) to the parsed identity; the canonical GUID or empty.
  std::function<BindResult(const Identity&, const std::string& guid)> bind;
  // Writes the result file without following a link (the system's writeResultSafely).
  std::function<base::Error(const std::filesystem::path&, std::string_view)> writeResult;
};

// The elevated step's outline, common to both systems: checks the GUID and the identity text,
// that the step has the rights it needs, binds, writes the result file when a path is given, and
// returns the exit code (BindExit as a number).
int runBindStep(std::string_view identity, const std::string& resultPath, std::string_view guid, const BindStepSeams& seams);

}  // namespace station
