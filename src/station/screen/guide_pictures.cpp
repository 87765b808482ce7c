// The guide's side of the client: fetching the service's guide, and the model and walkthrough
// pictures with their cache.
#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/local.hpp"
#include "station/screen/picture_check.hpp"

namespace station {

namespace {

constexpr const char* kGuidePath = "/api/v1/tamsel-station/guide";

// Writes the picture beside the cache file and renames it over it, so a reader sees a whole
// picture or none. A ".new" left by an earlier run (or planted as a link) is removed first, never
// written through. Failures only cost a fetch next time, so they go to the log.
void cachePicture(const base::fs::path& file, std::string_view bytes) {
  std::error_code ec;
  base::fs::create_directories(file.parent_path(), ec);
  if (ec) {
    base::logLine("guide: picture cache folder: " + ec.message());
    return;
  }
  base::fs::permissions(file.parent_path(), base::fs::perms::owner_all, base::fs::perm_options::replace, ec);
  base::fs::path fresh = file;
  fresh += ".new";
  base::fs::remove(fresh, ec);
  if (base::Error err = base::writeFile(fresh, bytes, base::fs::perms(0600))) {
    base::fs::remove(fresh, ec);
    base::logLine("guide: could not cache a picture: " + err.text());
    return;
  }
  base::fs::rename(fresh, file, ec);
  if (ec) {
    base::fs::remove(fresh, ec);
    base::logLine("guide: could not cache a picture: " + ec.message());
  }
}

}  // namespace

void Client::refreshGuide(const base::Ctx& ctx) {
  {
    std::lock_guard lock(view_.mu);
    if (view_.noGuide) return;
  }
  Json answer;
  base::Error err = doRequest(ctx, "GET", kGuidePath, true, nullptr, &answer, kGuideLimit);
  std::shared_ptr<Guide> fresh;
  if (!err) {
    auto decoded = decodeGuideValue(answer);
    if (decoded.ok()) {
      fresh = std::make_shared<Guide>(std::move(*decoded));
    } else {
      err = base::Error::wrap("the guide from Tamsel Vaze is not usable", decoded.error());
    }
  }
  const APIError* refused = asAPIError(err);
  const bool none = refused && refused->Status == 404;
  {
    std::lock_guard lock(view_.mu);
    if (none) {
      view_.noGuide = true;
      view_.addTrailLocked("guide: the service has none");
    } else if (!err && !fresh->States.empty()) {  // else the guide in use stays
      view_.guide = std::move(fresh);
      view_.addTrailLocked("guide: updated from the service");
    }
  }
  if (err) {
    if (!none && !ctx->done()) base::logLine("guide: " + err.text());
    return;
  }
  view_.notify();
}

std::string Client::pictureDir() const {
  if (!cfg_.PictureDir.empty()) return cfg_.PictureDir;
  return base::utf8Text(DefaultPictureDir());
}

base::Result<std::string> Client::Picture(const base::Ctx& ctx, const GuideModel& model) {
  if (model.PictureURL.empty() || model.PictureSHA256.empty()) return base::Error("no picture for this phone");
  return fetchPicture(ctx, model.Lane, model.PictureURL, model.PictureSHA256);
}

base::Result<std::string> Client::GuidePicture(const base::Ctx& ctx, const std::string& model, int position,
                                               const station::GuidePicture& picture) {
  if (picture.URL.empty() || picture.SHA256.empty()) return base::Error("no picture at this step");
  char number[16];
  std::snprintf(number, sizeof number, "%02d", position);
  return fetchPicture(ctx, base::toLower(alnumUpper(model)) + "-" + number, picture.URL, picture.SHA256);
}

base::Result<std::string> Client::fetchPicture(const base::Ctx& ctx, const std::string& name, const std::string& path,
                                               const std::string& digest) {
  if (!pictureNameValid(name)) return base::Error("bad picture name " + base::quote(name));
  const std::string want = base::toLower(digest);
  base::fs::path file = base::pathFromUtf8(pictureDir()) / (name + ".png");
  if (auto cached = base::readFile(file); cached.ok() && !checkPictureBytes(*cached, want) && !checkPictureSize(*cached)) {
    return std::move(*cached);
  }

  if (!pictureOnThisServer(path)) return base::Error("the picture is not on this server: " + base::quote(path));
  // One byte more than the limit is read so that a longer answer is seen as too long rather than cut.
  auto answer = http_->send(ctx, "GET", cfg_.Host + path, {}, {}, kPictureLimit + 1);
  if (!answer.ok()) return answer.error();
  if (answer->status != 200) return base::Error(base::cat("the picture answered ", answer->status));
  std::string bytes = std::move(answer->body);
  if (base::Error err = checkPictureBytes(bytes, want)) return err;
  if (base::Error err = checkPictureSize(bytes)) return err;
  cachePicture(file, bytes);
  return bytes;
}

}  // namespace station
