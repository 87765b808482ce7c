#include "paint/preview.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/build_settings.hpp"
#include "base/files.hpp"
#include "paint/canvas.hpp"
#include "paint/footer.hpp"
#include "paint/paint_scene.hpp"
#include "paint/signin.hpp"
#include "paint/text.hpp"
#include "station/screen/guide.hpp"
#include "station/screen/state.hpp"

namespace paint {

namespace code = station::code;

namespace {
// Sample values: plausible, and the same on every run so previews can be compared.
constexpr const char* kModel = "E4610";
constexpr const char* kSerial = "E4610K7Q2M91";
constexpr const char* kReference = "TV-4821-QK";
constexpr const char* kDealer = "Corner Phones";
constexpr std::int64_t kDealerNumber = 3;
constexpr const char* kPerson = "Dana Whitfield";
constexpr int kCountdownShown = 54;
constexpr const char* kDefaultPicture = "duraxv.png";

// previewState takes its running and failed steps from these ids ("setup", "protect", "write"), so
// an id changed here must change there too.
const std::vector<std::string> kInstallParts = {"check", "setup", "protect", "final"};
const std::vector<std::string> kLogoParts = {"backup", "write", "check"};

// A shop name as long as a service may send, to show the banner fitting it.
constexpr const char* kLongDealer = "Corner Phones and Accessories of the Greater Riverside Valley Area";

constexpr const char* kScenes[] = {"sign_in",          "sign_in_browser", "done_person", "installing_person",
                                   "installing_cable", "about",           "about_dealer", "ready_offline",
                                   "ready_person",     "long_account",    "another_copy"};

bool isStateCode(const std::string& name) {
  return std::find(station::stateCodes.begin(), station::stateCodes.end(), name) != station::stateCodes.end();
}

bool isPersonScene(const std::string& name) {
  return name == "done_person" || name == "installing_person" || name == "installing_cable" ||
         name == "unknown_phone" || name == "ready_person";
}

// Scenes of the guide that show a state in other circumstances.
bool isStateScene(const std::string& name) {
  return isPersonScene(name) || name == "ready_offline" || name == "long_account";
}

std::string stateCodeFor(const std::string& name) {
  if (name == "done_person") return std::string(code::done);
  if (name == "installing_person" || name == "installing_cable") return std::string(code::installing);
  if (name == "ready_offline" || name == "ready_person" || name == "long_account") return std::string(code::ready);
  return name;
}

// Built by the aliasing constructor on an empty owner: get() is not null, use_count() is 0, and no
// copy ever deletes the guide.
std::shared_ptr<const station::Guide> builtinGuide() {
  // The built-in guide lives for the process; the pointer only borrows it.
  return std::shared_ptr<const station::Guide>(std::shared_ptr<const station::Guide>(), &station::BuiltinGuide());
}

// Returns null when the file cannot be read or decoded; the reason goes to why, which may be null.
std::shared_ptr<const Image> readPicture(const std::filesystem::path& path, std::string* why) {
  auto bytes = base::readFile(path);
  if (!bytes.ok()) {
    if (why) *why = bytes.error().text();
    return nullptr;
  }
  auto img = imageFromPNG(*bytes);
  if (!img.ok()) {
    if (why) *why = img.error().text();
    return nullptr;
  }
  return *img;
}

void drawPlaced(Canvas& g, Painter& p, const PlacedControl& c, const FooterPlan& plan) {
  if (!c.show) return;
  g.withTranslate(c.x, c.y, [&] { drawControl(g, p, c.id, c.label, plan.action, {!c.enabled, false, false}, c.w, c.h); });
}

int save(BitmapCanvas& bmp, const std::string& out) {
  if (base::Error err = bmp.savePNG(out)) {
    std::fprintf(stderr, "could not write %s: %s\n", out.c_str(), err.text().c_str());
    return previewFailed;
  }
  return previewWritten;
}

// w and h are logical; the pixel size is rounded, so a height of 333 at scale 1.5 gives 500 rows.
// The canvas gets the scale as well, and the painters keep using logical coordinates. On failure
// the error is returned and setup is skipped.
base::Result<std::unique_ptr<BitmapCanvas>> bitmapFor(float w, float h, float scale) {
  auto bmp = newBitmap(int(std::lround(w * scale)), int(std::lround(h * scale)));
  if (bmp.ok()) (*bmp)->setup(TextQuality::standard, scale);
  return bmp;
}

int renderAbout(const PreviewOptions& o, float scale) {
  const std::string host = o.name == "about_dealer" ? std::string(settings::defaultHost()) : "";
  const float height = aboutHeight(!host.empty());
  auto bmp = bitmapFor(aboutWidth, height, scale);
  if (!bmp.ok()) {
    std::fprintf(stderr, "could not make the picture: %s\n", bmp.error().text().c_str());
    return previewFailed;
  }
  BitmapCanvas& g = **bmp;
  Painter p;
  const auto seal = sealImage();
  paintAbout(g, p, seal.get(), kVersion, host, height);
  for (const PlacedControl& c : layoutAbout(g, p, height)) drawPlaced(g, p, c, FooterPlan{});
  return save(g, o.out);
}

// Adds the walkthrough at picture n of the state's pictures, as the window would show it.
void addWalk(const PreviewOptions& o, Scene& sc) {
  const station::Guide& guide = *sc.view.Guide;
  const auto pics = guide.Pictures(sc.view.State);
  const std::string& model = sc.view.State.Model;
  // Too high a number or a screen without a model is reported, but the preview is still written,
  // without the walkthrough.
  if (model.empty() || int(pics.size()) < o.walk) {
    std::fprintf(stderr, "no picture %d for %s in %s (%d pictures)\n", o.walk, model.c_str(), o.name.c_str(),
                 int(pics.size()));
    return;
  }
  // A non-empty walkPics is what makes paintCard and paintGuide show the walkthrough. Index counts
  // from 0, so picture 3 is Index 2.
  sc.walkPics = pics;
  sc.walk.Index = o.walk - 1;
  sc.walk.Total = int(pics.size());
  sc.walk.Phase = o.walkPhase == "checking"    ? station::WalkPhase::checking
                  : o.walkPhase == "still_off" ? station::WalkPhase::stillOff
                                               : station::WalkPhase::pictures;
  // Model E4610 at picture 3 gives e4610-03.png.
  std::string file = model;
  std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // 16 is just enough: the largest int has 10 digits, and the dash, .png and the closing zero add
  // 6.
  char number[16];
  std::snprintf(number, sizeof number, "-%02d.png", o.walk);
  file += number;
  const std::filesystem::path folder = o.pictures.empty() ? o.programDir : std::filesystem::path(o.pictures);
  std::string why;
  sc.walkPicture = readPicture(folder / file, &why);
  // A missing picture is not fatal: walkPics is already set, so paintCard draws its placeholder
  // block in the frame.
  if (!sc.walkPicture) std::fprintf(stderr, "no walk picture: %s\n", why.c_str());
}
}  // namespace

std::vector<std::string> previewNames() {
  std::vector<std::string> names(station::stateCodes.begin(), station::stateCodes.end());
  names.insert(names.end(), std::begin(kScenes), std::end(kScenes));
  return names;
}

std::string previewUsageLine() {
  std::string line =
      "usage: station --preview NAME --out FILE.png [--picture PHONE.png] [--scale FACTOR] [--walk N] "
      "[--walk-phase checking|still_off] [--pictures FOLDER]; NAME is one of:";
  for (const auto& n : previewNames()) line += " " + n;
  return line;
}

// Fills common values first, then those of the state's code, then those of the scene's name. The
// order matters: the installing variants overwrite the step and the expected drop set for every
// install.
station::State previewState(const std::string& name) {
  station::State st;
  st.Code = stateCodeFor(name);
  st.Model = kModel;
  st.Pct = -1;
  // A reference into st, not a copy: nothing below may change st.Code.
  const std::string& c = st.Code;
  if (c == code::done) {
    st.Strip = 6;
    st.Serial = kSerial;
    st.Steps = kInstallParts;
  } else if (c == code::ready) {
    st.Strip = 4;
    st.Serial = kSerial;
    st.PrimaryEnabled = true;
    st.Steps = kInstallParts;
  } else if (c == code::asking || c == code::connecting || c == code::otherADB || c == code::offline) {
    st.Strip = 3;
    if (c == code::offline) {
      st.NotAnswering = true;
      st.Serial = kSerial;
    }
  } else if (c == code::sealed) {
    st.Serial = kSerial;
  } else if (c == code::cardIn || c == code::noPhone || c == code::twoPhones) {
    st.Strip = 1;
    st.Model.clear();
  } else if (c == code::debuggingOff || c == code::phoneOff || c == code::updateMode || c == code::serviceScreen) {
    st.Strip = 2;
  } else if (c == code::filtered || c == code::accountOnPhone) {
    st.Strip = 4;
    st.Serial = kSerial;
    st.PrimaryEnabled = true;
  } else if (c == code::notHere) {
    st.Strip = 4;
    st.Serial = kSerial;
  } else if (c == code::installing) {
    st.Strip = 4;
    st.Serial = kSerial;
    st.Busy = true;
    // Lets the copy's indigo notice show during the install; both installing variants turn it off
    // again.
    st.ExpectDrop = true;
    st.Steps = kInstallParts;
    st.Step = "protect";
  } else if (c == code::installFailed) {
    st.Strip = 4;
    // Switches paintGuide to its failed order; the reference set below is what brings out the
    // envelope notice there.
    st.StripFailed = true;
    st.Serial = kSerial;
    st.PrimaryEnabled = true;
    st.Steps = kInstallParts;
    st.Step = st.Failed = "protect";
    st.Reference = kReference;
  } else if (c == code::logoReady || c == code::setupDeclined || c == code::logoNeedsSetup) {
    st.InLogoMode = true;
    st.PrimaryEnabled = true;
  } else if (c == code::logoWriting) {
    st.InLogoMode = true;
    st.Busy = true;
    st.Steps = kLogoParts;
    st.Step = "write";
    st.Pct = 46;
  } else if (c == code::logoDone) {
    st.InLogoMode = true;
    st.Steps = kLogoParts;
    st.Pct = 100;
  } else if (c == code::logoStalled) {
    st.NotAnswering = true;
    st.Steps = kLogoParts;
    st.Step = st.Failed = "write";
    st.Reference = kReference;
  } else if (c == code::unknownPhone) {
    st.Model.clear();
  }
  if (name == "installing_cable") {
    st.Step = "setup";
    st.Pct = 40;
    st.Piece = "launcher";
    st.CableHint = true;
    st.ExpectDrop = false;
  } else if (name == "installing_person") {
    st.Step = "setup";
    st.Pct = 62;
    st.Piece = "app";
    st.ExpectDrop = false;
  }
  return st;
}

bool previewScene(const std::string& name, Scene& sc) {
  sc = Scene{};
  if (name == "sign_in" || name == "sign_in_browser") {
    sc.mode = ScreenMode::signIn;
    sc.signInReady = true;
    sc.browserFailed = name == "sign_in_browser";
    return true;
  }
  if (name == "another_copy") {
    // What a window shows after a copy opened later took over: still signed in, nothing to press.
    sc.mode = ScreenMode::message;
    sc.account = kDealer;
    sc.dealerNumber = kDealerNumber;
    sc.headline = anotherCopyHeadline;
    sc.body = anotherCopyBody;
    return true;
  }
  if (!isStateCode(name) && !isStateScene(name)) return false;

  sc.mode = ScreenMode::guide;
  sc.person = isPersonScene(name);
  sc.account = sc.person ? kPerson : name == "long_account" ? kLongDealer : kDealer;
  sc.dealerNumber = sc.person ? 0 : kDealerNumber;

  station::View& v = sc.view;
  v.Guide = builtinGuide();
  v.State = previewState(name);
  v.Copy = name == "done_person" ? station::PersonDoneCopy(*v.Guide, v.State) : v.Guide->Text(v.State);
  if (const station::GuideModel* m = v.Guide->ModelFor(v.State.Model)) v.Model = *m;
  v.Online = v.Live = name != "ready_offline";
  v.CanSelfStart = true;
  if (v.State.Code == code::installFailed || v.State.Code == code::installing || v.State.Code == code::done) {
    v.Job.Kind = "install";
  } else if (station::isLogoState(v.State.Code)) {
    v.Job.Kind = "logo";
  }
  if (name == "done_person") sc.signOutIn = kCountdownShown;
  return true;
}

int renderPreview(const PreviewOptions& o) {
  const auto names = previewNames();
  if (o.out.empty() || std::find(names.begin(), names.end(), o.name) == names.end()) {
    std::fprintf(stderr, "%s\n", previewUsageLine().c_str());
    return previewUsage;
  }
  auto stop = startDrawing();
  if (!stop.ok()) {
    std::fprintf(stderr, "could not start drawing: %s\n", stop.error().text().c_str());
    return previewFailed;
  }
  struct Stopper {
    std::function<void()> f;
    ~Stopper() {
      if (f) f();
    }
  } stopper{*stop};

  const float scale = o.scale > 0 ? o.scale : 1;
  if (o.name == "about" || o.name == "about_dealer") return renderAbout(o, scale);

  Scene sc;
  (void)previewScene(o.name, sc);
  if (sc.mode == ScreenMode::guide) {
    // As in the window, a picture belongs to a phone the guide names; no model, no picture.
    const std::filesystem::path phone =
        o.picture.empty() ? o.programDir / kDefaultPicture : std::filesystem::path(o.picture);
    if (sc.view.Model) sc.picture = readPicture(phone, nullptr);
    if (o.walk > 0) addWalk(o, sc);
  }

  auto bmp = bitmapFor(paneWidth, paneHeight, scale);
  if (!bmp.ok()) {
    std::fprintf(stderr, "could not make the picture: %s\n", bmp.error().text().c_str());
    return previewFailed;
  }
  BitmapCanvas& g = **bmp;
  Painter p;
  paintScene(g, p, sc);
  const FooterPlan plan = footerFor(sc);
  drawPlaced(g, p, layoutFooter(g, p, sc, plan), plan);
  for (const PlacedControl& c : layoutWalk(g, p, sc)) drawPlaced(g, p, c, plan);
  drawPlaced(g, p, layoutSignOut(g, p, sc), plan);
  return save(g, o.out);
}

}  // namespace paint
