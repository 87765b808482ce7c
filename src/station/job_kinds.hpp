#pragma once
// The job kinds this station runs, one row each: the handler that runs it and how the station
// treats it (who may start it, whether the window follows it, its Activity title). The rows live
// in job_kinds.cpp; everything that asks about a kind asks them. Pure and thread-safe.
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"

namespace station {

class Jobs;
struct Frame;
struct Result;

struct JobKind {
  std::string_view name;   // the service's word for it
  std::string_view title;  // for Activity texts
  bool window = false;     // the window may start it
  bool person = false;     // a person's station may start it from the window too
  bool staffOnly = false;  // runs only when the service marks the job staff
  bool followed = false;   // the window follows it in its job view; one at a time when started locally
  bool needsLive = false;  // its bytes are relayed over the live socket, so it waits for one
  Result (*run)(Jobs& jobs, const base::Ctx& ctx, const Frame& job) = nullptr;
};

// Every kind, each once.
std::span<const JobKind> jobKinds();
// The row of that kind (exact spelling); null for a kind this station does not run.
const JobKind* findJobKind(std::string_view kind);

bool knownKind(std::string_view kind);
bool windowKind(std::string_view kind);
bool personKind(std::string_view kind);
bool staffOnlyKind(std::string_view kind);
bool followedKind(std::string_view kind);
bool needsLiveKind(std::string_view kind);
std::string jobTitle(std::string_view kind);  // the kind itself when unknown

}  // namespace station
