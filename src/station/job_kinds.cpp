#include "station/job_kinds.hpp"

#include <algorithm>
#include <array>

#include "station/frame.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {

// A new kind is one row here and its handler in Jobs.
constexpr std::array kKinds{
    JobKind{.name = "devices", .title = "Looking for phones", .window = true,
            .run = [](Jobs& j, const base::Ctx& ctx, const Frame&) { return j.devices(ctx); }},
    JobKind{.name = "driver", .title = "Setting up this computer for phones", .window = true, .followed = true,
            .run = [](Jobs& j, const base::Ctx&, const Frame& f) { return j.driver(f.Payload); }},
    JobKind{.name = "logo", .title = "Putting the logo on the phone", .window = true, .followed = true,
            .needsLive = true,
            .run = [](Jobs& j, const base::Ctx& ctx, const Frame& f) { return j.logo(ctx, f.JobID); }},
    JobKind{.name = "install", .title = "Installing on the phone", .window = true, .person = true, .followed = true,
            .run = [](Jobs& j, const base::Ctx& ctx, const Frame& f) { return j.install(ctx, f.JobID, f.Payload); }},
    JobKind{.name = "push_artifact", .title = "Tamsel Vaze is installing a build on the phone", .staffOnly = true,
            .run = [](Jobs& j, const base::Ctx& ctx, const Frame& f) { return j.pushArtifact(ctx, f.Payload); }},
    JobKind{.name = "adb", .title = "Tamsel Vaze is checking the phone", .staffOnly = true,
            .run = [](Jobs& j, const base::Ctx& ctx, const Frame& f) { return j.adbJob(ctx, f.Payload); }},
};

bool has(std::string_view kind, bool JobKind::*flag) {
  const JobKind* k = findJobKind(kind);
  return k && k->*flag;
}

}  // namespace

std::span<const JobKind> jobKinds() { return kKinds; }

const JobKind* findJobKind(std::string_view kind) {
  auto it = std::find_if(kKinds.begin(), kKinds.end(), [&](const JobKind& k) { return k.name == kind; });
  return it == kKinds.end() ? nullptr : &*it;
}

bool knownKind(std::string_view kind) { return findJobKind(kind) != nullptr; }
bool windowKind(std::string_view kind) { return has(kind, &JobKind::window); }
bool personKind(std::string_view kind) { return has(kind, &JobKind::person); }
bool staffOnlyKind(std::string_view kind) { return has(kind, &JobKind::staffOnly); }
bool followedKind(std::string_view kind) { return has(kind, &JobKind::followed); }
bool needsLiveKind(std::string_view kind) { return has(kind, &JobKind::needsLive); }

std::string jobTitle(std::string_view kind) {
  const JobKind* k = findJobKind(kind);
  return std::string(k ? k->title : kind);
}

}  // namespace station
