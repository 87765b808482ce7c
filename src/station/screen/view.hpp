#pragma once
// One frame's worth of everything the window paints: the decided screen with its copy filled in,
// the guide it came from, the followed job and the connection's health. A value, made fresh by
// Client::View for every paint; holding one keeps its guide alive.
#include <memory>
#include <optional>
#include <string>

#include "station/screen/guide.hpp"
#include "station/job_kinds.hpp"
#include "station/screen/live_view.hpp"
#include "station/screen/state.hpp"

namespace station {

struct View {
  station::State State;               // the decided screen
  GuideCopy Copy;                     // that screen's copy, placeholders filled
  std::optional<GuideModel> Model;    // the guide's model for State.Model, when it knows one
  std::shared_ptr<const station::Guide> Guide;  // the guide in use; never null from Client::View
  JobView Job;                        // a copy of the followed job
  bool Online = false;                // the live socket or the HTTP heartbeat answers
  bool Live = false;                  // the live socket is up
  bool CanSelfStart = false;          // the service takes jobs started from the window
  bool Pending = false;               // a job started from the window is waiting to begin
  std::string LastReport;             // the last report reference the service gave

  // Whether the window may start a job of this kind now: a logo write needs the live socket
  // (its bytes are relayed over it); anything else only needs the service to answer.
  [[nodiscard]] bool CanStart(std::string_view kind) const { return needsLiveKind(kind) ? Live : Online; }
};

}  // namespace station
