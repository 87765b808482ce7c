#pragma once
// The guide: every word the dealer reads for a screen state, the phone models the station knows
// and the picture walkthroughs. The program carries one built in; the service may hand out its
// own while the station is connected, and every lookup in that one falls back to the built-in
// guide key by key.
//
// Guides are immutable once decoded: a view may keep a pointer to one (a shared_ptr for the
// service's, the built-in one lives for the process), and every method here is safe from any
// thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "station/screen/state.hpp"

namespace station {

struct GuidePicture {
  std::string URL;     // path of the picture on the service
  std::string SHA256;  // lowercase hexadecimal digest
  std::string Say;     // the sentence under the picture

  bool operator==(const GuidePicture&) const = default;
};

struct GuideCopy {
  std::string Eyebrow;   // small capitals line above the headline
  std::string Headline;
  std::string Body;
  std::string Small;     // small hint under the body
  std::string Pill;      // the short status word in the coloured pill
  std::string Tone;      // "green", "amber", "red", "indigo" or "neutral"
  std::vector<std::string> HandSteps;
  std::string Notice;
  std::string Primary;   // label of the primary button; empty: none
  std::map<std::string, std::vector<GuidePicture>> PicturesByModel;  // model code -> walkthrough
  std::map<std::string, std::vector<std::string>> HandStepsByModel;  // replaces HandSteps
  std::map<std::string, std::string> BodyByModel;                    // replaces Body

  bool operator==(const GuideCopy&) const = default;
};

struct GuideModel {
  std::string Model;    // model code, e.g. "E4610"; also the key of the by-model maps
  std::string Name;     // what the dealer reads, e.g. "Kyocera DuraXV"
  std::string Carrier;  // may be empty
  std::string Lane;     // the service's family name; also the picture's cache name
  bool NotTamselized = false;  // the station does not set this model up
  std::vector<std::string> Also;  // other model codes that mean the same phone
  std::string PictureURL;
  std::string PictureSHA256;

  bool operator==(const GuideModel&) const = default;
};

struct Guide {
  std::map<std::string, GuideCopy> States;           // state code -> copy
  std::map<std::string, std::string> PictureWords;   // words of the picture walkthrough
  std::map<std::string, std::string> Steps;          // install step key -> name
  std::map<std::string, std::string> LogoParts;      // logo write part key -> name
  std::vector<std::string> Strip;                    // the five steps of the step strip
  std::vector<GuideModel> Models;                    // in match order
  std::optional<GuideCopy> SealedUnconfirmed;

  // The guide's copy for the code, else the built-in guide's, else an empty copy. A state the
  // guide has is used as it stands, even with empty fields.
  [[nodiscard]] GuideCopy Copy(const StateCode& code) const;
  // Copy(state.Code), except for an unconfirmed "sealed": the sealed_unconfirmed words with the
  // hand steps and pictures of "debugging_off", which tell how to let adb confirm the phone.
  [[nodiscard]] GuideCopy stateCopy(const State& state) const;
  // The copy the window shows: by-model replacements made and the placeholders "{model_name}",
  // "{step}" and "{reference}" filled in one left-to-right pass.
  [[nodiscard]] GuideCopy Text(const State& state) const;
  // The walkthrough for the state's model; empty when no guide model matches.
  [[nodiscard]] std::vector<GuidePicture> Pictures(const State& state) const;
  // The first model (this guide's list, then the built-in one's) whose code or one of whose Also
  // codes occurs in the model text, both reduced to upper-case letters and digits. The pointer
  // lives as long as the guide that holds the model (the built-in guide lives for the process).
  [[nodiscard]] const GuideModel* ModelFor(std::string_view model) const;
  // Names of an install step, a logo part and a picture word, falling back to the built-in
  // guide's when missing or empty here; the key itself is never shown in their place unless
  // neither guide names it (then the result is empty).
  [[nodiscard]] std::string StepName(const std::string& key) const;
  [[nodiscard]] std::string LogoPartName(const std::string& key) const;
  [[nodiscard]] std::string PictureWord(const std::string& key) const;
};

// The longest guide the station takes from the service: the built-in one is about 20 KB, and a
// guide is words and addresses the window shows, never pictures.
inline constexpr std::size_t kGuideLimit = 1u << 20;  // 1 MiB

// Decodes a guide from JSON (through base::readJson, with kGuideLimit). Every key is optional;
// unknown keys are ignored; a key of the wrong type fails with a message naming it.
[[nodiscard]] base::Result<Guide> decodeGuide(std::string_view json);
// The same from a value base::readJson produced (the service's answer, as the client read it).
[[nodiscard]] base::Result<Guide> decodeGuideValue(const nlohmann::json& j);

// The built-in guide's file with the build's support address and web site in the places it
// marks "{support_address}" and "{support_site}", and the install's advice for an LG phone with
// an account where it marks "{lg_account_advice}": what the program decodes, and what the
// development service hands out as the service's guide.
std::string withBuildWords(std::string_view json);
// Decodes the built-in guide's file (withBuildWords first), with the two checks that stop the
// program when it is not usable: "station: guide_builtin.json is not a guide: ..." and
// "station: guide_builtin.json has no sealed_unconfirmed words".
[[nodiscard]] base::Result<Guide> loadBuiltinGuide(std::string_view json);

// The built-in guide, decoded on first use and kept for the process. When the file built into
// the program fails loadBuiltinGuide, the program stops with that text on standard error.
const Guide& BuiltinGuide();
// The guide in use: the service's when there is one, else the built-in guide.
inline const Guide& guideOr(const Guide* g) { return g ? *g : BuiltinGuide(); }
// The built-in guide's file as built into the program (the development service hands it out).
std::string_view builtinGuideJson();

// Only A-Z, a-z and 0-9 of the text, lowercase made uppercase.
std::string alnumUpper(std::string_view s);
// A logo state: its code is longer than four characters and begins with "logo_".
bool isLogoState(const StateCode& code);

// The progress line under the install progress bar. percent < 0: none.
std::string PartDetail(const std::string& step, const std::string& piece, int percent, bool stillWorking);
// The copy with the pill "Tamselized: <level name>" when the level key has a name; else unchanged.
GuideCopy LevelDoneCopy(const std::string& level, GuideCopy copy);
// The banner's sign-in line.
std::string BannerLeft(const std::string& account, std::int64_t dealerNumber, bool person);
// Copy for a person's account (a person secures their own phone; the words say "secured").
GuideCopy PersonCopy(const Guide& guide, const State& state);
GuideCopy PersonDoneCopy(const Guide& guide, const State& state);
// "You will be signed out automatically in <n> seconds."
std::string SignOutCountdown(int seconds);

// Signs a person's account out a while after their phone is done. Owned and driven by the window
// thread; not thread-safe.
class DoneCountdown {
 public:
  static constexpr base::Duration length = std::chrono::seconds(60);

  struct Reading {
    int left = 0;  // whole seconds, rounded up
    bool running = false;
    bool expired = false;  // time to sign out
    bool operator==(const Reading&) const = default;
  };
  // Starts on a "done" state while enabled; a disabled countdown, a Busy state or a "ready" one
  // (another phone waits for its install) stops it, and only a new "done" starts it again.
  Reading Observe(base::TimePoint now, bool enabled, const State& state);
  void Reset() { running_ = false; }

 private:
  base::TimePoint started_{};
  bool running_ = false;
};

enum class WalkPhase {
  pictures = 0,  // showing pictures
  checking = 1,  // checking the phone
  stillOff = 2,  // the phone still says debugging is off
};

// Position in a picture walkthrough; owned by the window.
struct Walk {
  int Index = 0;  // from 0
  int Total = 0;  // number of pictures
  WalkPhase Phase = WalkPhase::pictures;

  [[nodiscard]] bool Last() const { return Index >= Total - 1; }
  // Labels of the walkthrough's left and right buttons; an empty label: no button.
  [[nodiscard]] std::pair<std::string, std::string> Buttons(const Guide& guide) const;

  bool operator==(const Walk&) const = default;
};

}  // namespace station
