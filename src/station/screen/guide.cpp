#include "station/screen/guide.hpp"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/build_settings.hpp"
#include "base/embedded.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "installer/account_advice.hpp"
#include "installer/names.hpp"
#include "station/screen/state.hpp"

// The built-in guide's file, built into the program by cmake/Embed.cmake.
const base::EmbeddedTree& builtinGuideFiles();

namespace station {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kBuiltinPath = "assets/guide_builtin.json";
constexpr std::string_view kNotAGuide = "station: guide_builtin.json is not a guide: ";
constexpr std::string_view kNoSealedUnconfirmed = "station: guide_builtin.json has no sealed_unconfirmed words";

// ---- decoding -------------------------------------------------------------------------------
// A key that is missing or null leaves the field as it is; a key of another type is an error.

const char* typeName(const Json& j) {
  if (j.is_string()) return "a text";
  if (j.is_boolean()) return "a boolean";
  if (j.is_number()) return "a number";
  if (j.is_array()) return "a list";
  if (j.is_object()) return "an object";
  return "null";
}

base::Error wrongType(const std::string& where, const Json& j, const char* want) {
  return base::Error(base::cat(where, " is ", typeName(j), ", not ", want));
}

std::string at(const std::string& where, const std::string& key) { return where + "." + base::quote(key); }

const Json* field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

base::Error decodeText(const Json& j, const std::string& where, std::string& out) {
  if (!j.is_string()) return wrongType(where, j, "a text");
  out = j.get<std::string>();
  return {};
}

base::Error textField(const Json& obj, const char* key, const std::string& where, std::string& out) {
  const Json* j = field(obj, key);
  return j ? decodeText(*j, at(where, key), out) : base::Error();
}

template <class T, class Fn>
base::Error decodeList(const Json& j, const std::string& where, std::vector<T>& out, Fn item) {
  if (!j.is_array()) return wrongType(where, j, "a list");
  out.clear();
  for (std::size_t i = 0; i < j.size(); ++i) {
    T v{};
    if (!j[i].is_null()) {
      if (base::Error err = item(j[i], base::cat(where, "[", i, "]"), v)) return err;
    }
    out.push_back(std::move(v));
  }
  return {};
}

template <class T, class Fn>
base::Error decodeMap(const Json& j, const std::string& where, std::map<std::string, T>& out, Fn item) {
  if (!j.is_object()) return wrongType(where, j, "an object");
  out.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    T v{};
    if (!it->is_null()) {
      if (base::Error err = item(*it, at(where, it.key()), v)) return err;
    }
    out[it.key()] = std::move(v);
  }
  return {};
}

base::Error decodeTexts(const Json& j, const std::string& where, std::vector<std::string>& out) {
  return decodeList(j, where, out, decodeText);
}

base::Error decodePicture(const Json& j, const std::string& where, GuidePicture& p) {
  if (!j.is_object()) return wrongType(where, j, "an object");
  if (base::Error e = textField(j, "url", where, p.URL)) return e;
  if (base::Error e = textField(j, "sha256", where, p.SHA256)) return e;
  return textField(j, "say", where, p.Say);
}

base::Error decodeCopy(const Json& j, const std::string& where, GuideCopy& c) {
  if (!j.is_object()) return wrongType(where, j, "an object");
  struct {
    const char* key;
    std::string GuideCopy::*member;
  } const texts[] = {
      {"eyebrow", &GuideCopy::Eyebrow}, {"headline", &GuideCopy::Headline}, {"body", &GuideCopy::Body},
      {"small", &GuideCopy::Small},     {"pill", &GuideCopy::Pill},         {"tone", &GuideCopy::Tone},
      {"notice", &GuideCopy::Notice},   {"primary", &GuideCopy::Primary},
  };
  for (const auto& t : texts) {
    if (base::Error e = textField(j, t.key, where, c.*t.member)) return e;
  }
  if (const Json* f = field(j, "hand_steps")) {
    if (base::Error e = decodeTexts(*f, at(where, "hand_steps"), c.HandSteps)) return e;
  }
  if (const Json* f = field(j, "pictures_by_model")) {
    auto pictures = [](const Json& v, const std::string& w, std::vector<GuidePicture>& out) {
      return decodeList(v, w, out, decodePicture);
    };
    if (base::Error e = decodeMap(*f, at(where, "pictures_by_model"), c.PicturesByModel, pictures)) return e;
  }
  if (const Json* f = field(j, "hand_steps_by_model")) {
    if (base::Error e = decodeMap(*f, at(where, "hand_steps_by_model"), c.HandStepsByModel, decodeTexts)) return e;
  }
  if (const Json* f = field(j, "body_by_model")) {
    if (base::Error e = decodeMap(*f, at(where, "body_by_model"), c.BodyByModel, decodeText)) return e;
  }
  return {};
}

base::Error decodeModel(const Json& j, const std::string& where, GuideModel& m) {
  if (!j.is_object()) return wrongType(where, j, "an object");
  if (base::Error e = textField(j, "model", where, m.Model)) return e;
  if (base::Error e = textField(j, "name", where, m.Name)) return e;
  if (base::Error e = textField(j, "carrier", where, m.Carrier)) return e;
  if (base::Error e = textField(j, "lane", where, m.Lane)) return e;
  if (const Json* f = field(j, "not_tamselized")) {
    if (!f->is_boolean()) return wrongType(at(where, "not_tamselized"), *f, "a boolean");
    m.NotTamselized = f->get<bool>();
  }
  if (const Json* f = field(j, "also")) {
    if (base::Error e = decodeTexts(*f, at(where, "also"), m.Also)) return e;
  }
  if (base::Error e = textField(j, "picture_url", where, m.PictureURL)) return e;
  return textField(j, "picture_sha256", where, m.PictureSHA256);
}

// ---- filling --------------------------------------------------------------------------------

struct Fill {
  std::string_view placeholder;
  std::string value;
};

// One pass from left to right: a filled-in value is never scanned again, so a model name or a
// reference that itself reads "{step}" stays as it is.
std::string fill(std::string_view text, const std::vector<Fill>& fills) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const Fill& f : fills) {
        if (text.substr(i, f.placeholder.size()) == f.placeholder) {
          out += f.value;
          i += f.placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

void fillCopy(GuideCopy& c, const std::vector<Fill>& fills) {
  for (std::string* s : {&c.Eyebrow, &c.Headline, &c.Body, &c.Small, &c.Pill, &c.Notice, &c.Primary}) {
    *s = fill(*s, fills);
  }
  for (std::string& s : c.HandSteps) s = fill(s, fills);
}

// "https://tamsel-vaze.example/..." -> "tamsel-vaze.example".
std::string siteName(std::string_view url) {
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

std::string lookup(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

base::Result<Guide> decodeGuide(std::string_view text) {
  auto j = base::readJson(text, kGuideLimit);
  if (!j.ok()) return base::Error::wrap("the guide is not valid JSON", j.error());
  return decodeGuideValue(*j);
}

base::Result<Guide> decodeGuideValue(const Json& j) {
  if (!j.is_object()) return wrongType("the guide", j, "an object");
  Guide g;
  const std::string top = "guide";
  if (const Json* f = field(j, "states")) {
    if (base::Error e = decodeMap(*f, at(top, "states"), g.States, decodeCopy)) return e;
  }
  if (const Json* f = field(j, "picture_words")) {
    if (base::Error e = decodeMap(*f, at(top, "picture_words"), g.PictureWords, decodeText)) return e;
  }
  if (const Json* f = field(j, "steps")) {
    if (base::Error e = decodeMap(*f, at(top, "steps"), g.Steps, decodeText)) return e;
  }
  if (const Json* f = field(j, "logo_parts")) {
    if (base::Error e = decodeMap(*f, at(top, "logo_parts"), g.LogoParts, decodeText)) return e;
  }
  if (const Json* f = field(j, "strip")) {
    if (base::Error e = decodeTexts(*f, at(top, "strip"), g.Strip)) return e;
  }
  if (const Json* f = field(j, "models")) {
    if (base::Error e = decodeList(*f, at(top, "models"), g.Models, decodeModel)) return e;
  }
  if (const Json* f = field(j, "sealed_unconfirmed")) {
    GuideCopy c;
    if (base::Error e = decodeCopy(*f, at(top, "sealed_unconfirmed"), c)) return e;
    g.SealedUnconfirmed = std::move(c);
  }
  return g;
}

std::string withBuildWords(std::string_view json) {
  // Written as JSON strings without their quotes, so any address stays inside its text.
  auto inJson = [](std::string_view v) {
    std::string quoted = Json(std::string(v)).dump();
    return quoted.substr(1, quoted.size() - 2);
  };
  return fill(json, {{"{support_address}", inJson(settings::supportAddress())},
                     {"{support_site}", inJson(siteName(settings::defaultHost()))},
                     {"{lg_account_advice}", inJson(installer::kLGAccountAdvice)}});
}

base::Result<Guide> loadBuiltinGuide(std::string_view json) {
  auto decoded = decodeGuide(withBuildWords(json));
  if (!decoded.ok()) return base::Error(base::cat(kNotAGuide, decoded.error().text()));
  if (!decoded->SealedUnconfirmed) return base::Error(std::string(kNoSealedUnconfirmed));
  return decoded;
}

std::string_view builtinGuideJson() {
  auto bytes = builtinGuideFiles().read(kBuiltinPath);
  if (!bytes.ok()) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

const Guide& BuiltinGuide() {
  static const Guide guide = [] {
    auto loaded = loadBuiltinGuide(builtinGuideJson());
    if (!loaded.ok()) {
      // Only a broken build gets here (a test decodes the file): stop before any screen shows
      // words that are not there.
      std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    return std::move(*loaded);
  }();
  return guide;
}

std::string alnumUpper(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
    }
  }
  return out;
}

bool isLogoState(const StateCode& code) { return code.size() > 4 && base::startsWith(code, "logo_"); }

// ---- Guide ----------------------------------------------------------------------------------

GuideCopy Guide::Copy(const StateCode& code) const {
  if (auto it = States.find(code); it != States.end()) return it->second;
  const Guide& builtin = BuiltinGuide();
  if (this != &builtin) {
    if (auto it = builtin.States.find(code); it != builtin.States.end()) return it->second;
  }
  return {};
}

GuideCopy Guide::stateCopy(const State& state) const {
  if (state.Code != "sealed" || !state.SealedUnconfirmed) return Copy(state.Code);
  GuideCopy c;
  if (SealedUnconfirmed) {
    c = *SealedUnconfirmed;
  } else if (BuiltinGuide().SealedUnconfirmed) {
    c = *BuiltinGuide().SealedUnconfirmed;
  }
  GuideCopy steps = Copy("debugging_off");
  c.HandSteps = std::move(steps.HandSteps);
  c.HandStepsByModel = std::move(steps.HandStepsByModel);
  c.PicturesByModel = std::move(steps.PicturesByModel);
  return c;
}

GuideCopy Guide::Text(const State& state) const {
  GuideCopy c = stateCopy(state);
  std::string modelName = "phone";
  if (const GuideModel* m = ModelFor(state.Model)) {
    if (auto it = c.HandStepsByModel.find(m->Model); it != c.HandStepsByModel.end()) c.HandSteps = it->second;
    if (auto it = c.BodyByModel.find(m->Model); it != c.BodyByModel.end()) c.Body = it->second;
    if (!m->Name.empty()) modelName = m->Name;
  }
  const std::string& key = state.Failed.empty() ? state.Step : state.Failed;
  std::string step = isLogoState(state.Code) ? LogoPartName(key) : StepName(key);
  fillCopy(c, {{"{model_name}", modelName}, {"{step}", step}, {"{reference}", state.Reference}});
  return c;
}

std::vector<GuidePicture> Guide::Pictures(const State& state) const {
  const GuideModel* m = ModelFor(state.Model);
  if (!m) return {};
  GuideCopy c = stateCopy(state);
  auto it = c.PicturesByModel.find(m->Model);
  return it == c.PicturesByModel.end() ? std::vector<GuidePicture>{} : it->second;
}

const GuideModel* Guide::ModelFor(std::string_view model) const {
  const std::string key = alnumUpper(model);
  if (key.empty()) return nullptr;
  auto search = [&key](const Guide& g) -> const GuideModel* {
    auto matches = [&key](const std::string& code) {
      std::string c = alnumUpper(code);
      return !c.empty() && key.find(c) != std::string::npos;
    };
    for (const GuideModel& m : g.Models) {
      if (matches(m.Model)) return &m;
      for (const std::string& also : m.Also) {
        if (matches(also)) return &m;
      }
    }
    return nullptr;
  };
  if (const GuideModel* m = search(*this)) return m;
  const Guide& builtin = BuiltinGuide();
  return this == &builtin ? nullptr : search(builtin);
}

std::string Guide::StepName(const std::string& key) const {
  std::string name = lookup(Steps, key);
  return name.empty() ? lookup(BuiltinGuide().Steps, key) : name;
}

std::string Guide::LogoPartName(const std::string& key) const {
  std::string name = lookup(LogoParts, key);
  return name.empty() ? lookup(BuiltinGuide().LogoParts, key) : name;
}

std::string Guide::PictureWord(const std::string& key) const {
  // An empty word counts as missing too: it would be a walkthrough button without a label.
  std::string word = lookup(PictureWords, key);
  return word.empty() ? lookup(BuiltinGuide().PictureWords, key) : word;
}

// ---- fixed texts around the copy --------------------------------------------------------------

std::string PartDetail(const std::string& step, const std::string& piece, int percent, bool stillWorking) {
  std::string text;
  if (step == "check") {
    text = "Looking the phone over";
  } else if (step == "final") {
    text = "Making sure everything is in place";
  } else if (step == "setup" && piece == "launcher") {
    text = "Installing the home screen";
  } else if (step == "setup" && piece == "pictures") {
    text = "Installing the pictures app";
  } else if (step == "protect") {
    text = "The phone restarts once here \xE2\x80\x94 leave it plugged in";
  } else {
    text = "Installing the phone app";
  }
  if (percent >= 0) text += base::cat(" \xC2\xB7 ", percent > 100 ? 100 : percent, "%");
  if (stillWorking) text += " \xC2\xB7 still working";
  return text;
}

GuideCopy LevelDoneCopy(const std::string& level, GuideCopy copy) {
  std::string_view name = installer::LevelName(level);
  if (!name.empty()) copy.Pill = base::cat("Tamselized: ", name);
  return copy;
}

std::string BannerLeft(const std::string& account, std::int64_t dealerNumber, bool person) {
  if (account.empty()) return "Not signed in yet";
  if (person) return "Signed in as " + account;
  std::string text = "Dealer: " + account;
  if (dealerNumber >= 1) text += base::cat(" \xC2\xB7 Dealer #", dealerNumber);
  return text;
}

GuideCopy PersonDoneCopy(const Guide& guide, const State& state) {
  GuideCopy c = guide.Text(state);
  const GuideModel* m = guide.ModelFor(state.Model);
  std::string phone = m && !m->Name.empty() ? m->Name : "This phone";
  if (!state.Serial.empty()) phone += " \xC2\xB7 serial " + state.Serial;
  c.Headline = "Done \xE2\x80\x94 this phone is secured";
  c.Pill = "Phone secured";
  c.Tone = "green";
  c.Body = phone + ". It is in the Tamsel Vaze register as of today.";
  c.Small.clear();
  c.Notice.clear();
  c.Primary = "Sign out now";
  return c;
}

GuideCopy PersonCopy(const Guide& guide, const State& state) {
  if (state.Code == "done") return PersonDoneCopy(guide, state);
  GuideCopy c = guide.Text(state);
  if (state.Code != "sealed") return c;
  if (state.SealedUnconfirmed) {
    c.Headline = "This phone looks already secured";
    c.Pill = "May already be secured";
    c.Body =
        "A phone with this serial number is protected by Tamsel Vaze, so there may be nothing to do here "
        "\xE2\x80\x94 you can unplug it. If Tamsel Vaze is not on this phone, turn on USB debugging with the "
        "steps below and the program will look again.";
    return c;
  }
  c.Headline = "This phone is already secured";
  c.Pill = "Phone secured";
  c.Tone = "green";
  c.Small.clear();
  c.Notice.clear();
  c.Body = base::cat(
      "Tamsel Vaze is on this phone and protecting it, so there is nothing to do here. You can unplug it. "
      "If something is wrong with it, write to ",
      settings::supportAddress(), ".");
  return c;
}

std::string SignOutCountdown(int seconds) {
  return base::cat("You will be signed out automatically in ", seconds, " seconds.");
}

DoneCountdown::Reading DoneCountdown::Observe(base::TimePoint now, bool enabled, const State& state) {
  // A phone ready to install means the person is setting up another one: signing them out under
  // its "Install Tamsel Vaze" button would contradict the screen.
  if (!enabled || state.Busy || state.Code == code::ready) {
    running_ = false;
    return {};
  }
  if (!running_) {
    if (state.Code != "done") return {};
    started_ = now;
    running_ = true;
  }
  base::Duration left = length - (now - started_);
  if (left > base::Duration::zero()) {
    return {static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count()), true, false};
  }
  return {0, true, true};
}

std::pair<std::string, std::string> Walk::Buttons(const Guide& guide) const {
  switch (Phase) {
    case WalkPhase::checking:
      return {};
    case WalkPhase::stillOff:
      return {guide.PictureWord("back"), guide.PictureWord("start_again")};
    case WalkPhase::pictures:
      break;
  }
  std::string left = Index >= 1 ? guide.PictureWord("back") : std::string();
  std::string right = guide.PictureWord(Index < Total - 1 ? "next" : "done");
  return {left, right};
}

}  // namespace station
