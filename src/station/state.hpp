#pragma once
// The decided screen: which of the screen states the window shows, and the details the painter
// and the guide copy need. A value, made afresh for every view and never shared.
#include <cstdint>
#include <string>
#include <vector>

namespace station {

// One of the screen-state codes ("no_phone", "ready", "installing", ...); each has a copy in the
// guide.
using StateCode = std::string;

struct State {
  StateCode Code;
  std::string Model;   // the phone's model text, to find the guide model; empty when none applies
  std::string Serial;  // when known
  int Strip = 0;       // position in the five-step strip from 1; 6 all done; 0 not shown
  bool StripFailed = false;
  std::vector<std::string> Steps;  // the steps of the running or finished job
  std::string Step;                // the current step key
  int Pct = -1;                    // percent of the current step; -1: none
  std::string Piece;               // the part of the step under way
  bool Stalled = false;            // a running install showed no progress for 20 s
  bool CableHint = false;
  std::string Failed;     // the step at which a job stopped
  std::string Reference;  // the service's reference for the job's report
  std::int64_t JobID = 0;
  bool InLogoMode = false;
  bool NotAnswering = false;
  bool ExpectDrop = false;
  bool PrimaryEnabled = false;
  bool Busy = false;               // a job is running
  bool SealedUnconfirmed = false;  // "sealed" from the USB serial only, not from adb

  bool operator==(const State&) const = default;
};

}  // namespace station
