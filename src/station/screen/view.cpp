// Making a View: a copy taken under the live view's lock, then the decision and the copy filled
// in after it, so the window thread never holds the lock while it decides.
#include "station/screen/view.hpp"

#include "station/client.hpp"
#include "station/screen/decide.hpp"

namespace station {

namespace {
// "ready" for a model the guide marks as not set up here becomes "not_here": nothing to press.
void notHereUnlessTamselized(State& s, const std::optional<GuideModel>& model) {
  if (s.Code != code::ready || !model || !model->NotTamselized) return;
  s.Code = StateCode(code::notHere);
  s.PrimaryEnabled = false;
  s.Steps.clear();
}
}  // namespace

station::View Client::View() {
  // Before the live view's lock: no path holds two locks at once.
  const bool person = personSignedIn();
  station::View v;
  Readings r;
  std::shared_ptr<const station::Guide> guide;
  base::TimePoint now;
  {
    std::lock_guard lock(view_.mu);
    now = clock_.now();
    settlePhoneLeftLocked();
    v.Job = view_.job;
    guide = view_.guide;
    r = view_.readings;
    r.SealedSerials.clear();
    r.SealedModels.clear();
    for (const auto& [serial, answer] : view_.sealedAnswers) {
      if (!answer.sealed) continue;
      r.SealedSerials[serial] = true;
      if (!answer.model.empty()) r.SealedModels[serial] = answer.model;
    }
    r.Person = person;
    v.Online = view_.live || view_.httpOK;
    v.Live = view_.live;
    v.CanSelfStart = !view_.selfMissing;
    v.Pending = view_.pending;
    v.LastReport = view_.lastReport;
    view_.cable.apply(now, r);
  }
  // The built-in guide lives for the process: held without owning it.
  if (!guide) guide = std::shared_ptr<const station::Guide>(std::shared_ptr<const station::Guide>(), &BuiltinGuide());

  State s = Decide(r, v.Job);
  if (s.Code == code::installing && v.Job.Moved != base::TimePoint{})
    s.Stalled = now - v.Job.Moved >= LiveView::stallAfter;
  if (const GuideModel* m = guide->ModelFor(s.Model)) v.Model = *m;
  notHereUnlessTamselized(s, v.Model);
  v.Copy = guide->Text(s);
  v.State = std::move(s);
  v.Guide = std::move(guide);
  return v;
}

}  // namespace station
