/*
 * Works out which levels an artifact can have, then asks the dealer through whichever question
 * interfaces the progress object also implements. askQuestions holds the turn around the whole
 * round and lets chooseLevel settle the level before the simple-phone question, so a cancelled
 * level ends the round early. setSimpleMode stands apart and sends the simple-phone choice once
 * the caller has it.
 */
#include "installer/questions.hpp"

#include <algorithm>

#include "installer/service_client.hpp"

namespace installer {
namespace {

// The launcher learned the levels beyond "standard" at this version code.
constexpr std::int64_t kLevelsSinceLauncher = 52;

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> offeredLevels(const Artifact& artifact) {
  std::vector<std::string> levels;
  if (!artifact.Levels.empty()) {
    levels = artifact.Levels;
  } else if (artifact.TextsChoices.empty()) {
    // Returned before the launcher check, so an artifact without any choices yields no levels, and
    // chooseLevel then asks nothing.
    return {};
  } else {
    levels = {"standard"};
    if (has(artifact.TextsChoices, "without")) levels.emplace_back("no_texts");
  }
  // An artifact without a ZVT is treated like an old launcher: Levels of "standard" and "email"
  // with version code 51 shrink to "standard", with 52 they stay.
  if (artifact.ZVT && artifact.ZVT->VersionCode >= kLevelsSinceLauncher) return levels;
  return {"standard"};
}

base::Result<std::string> chooseLevel(Progress& progress, const Artifact& artifact, const std::string& label) {
  auto* ask = dynamic_cast<LevelQuestion*>(&progress);
  const std::vector<std::string> offered = offeredLevels(artifact);
  if (!ask || offered.empty()) return std::string();

  const bool noTexts = has(offered, "no_texts");
  std::string base = "standard";
  std::string withEmail = "email";
  switch (ask->Texts(label, noTexts)) {
    case Answer::none: return std::string();
    case Answer::cancelled: return base::Error(ErrNothingChanged);
    case Answer::no:
      // A "no" counts only when no_texts was on offer; otherwise the level stays "standard".
      if (noTexts) {
        base = "no_texts";
        withEmail = "email_no_texts";
      }
      break;
    case Answer::yes: break;
  }
  // The email question depends on the texts answer: after a "no", withEmail is "email_no_texts",
  // so a list holding just "email" skips the question.
  if (artifact.EmailAllowed && has(offered, withEmail)) {
    switch (ask->Email(label)) {
      case Answer::yes: return withEmail;
      case Answer::cancelled: return base::Error(ErrNothingChanged);
      case Answer::none:
      case Answer::no: break;
    }
  }
  return base;
}

base::Result<Choices> askQuestions(const base::Ctx& ctx, Progress& progress, const Artifact& artifact,
                                   const std::string& label) {
  auto* turn = dynamic_cast<QuestionTurn*>(&progress);
  if (turn) {
    if (base::Error err = turn->QuestionsBegin(ctx)) return err;
  }
  // Declared after QuestionsBegin has succeeded, so a failed begin never leads to QuestionsEnd,
  // while each later return, errors included, gives the turn back.
  struct EndTurn {
    QuestionTurn* turn;
    ~EndTurn() {
      if (turn) turn->QuestionsEnd();
    }
  } endTurn{turn};

  base::Result<std::string> level = chooseLevel(progress, artifact, label);
  if (!level.ok()) return level.error();
  Choices out;
  out.level = *level;
  if (auto* simple = dynamic_cast<SimplePhoneQuestion*>(&progress)) {
    SimpleAnswer a = simple->SimplePhone(label);
    out.simple = a.simple;
    out.simpleAnswered = a.answered;
  }
  return out;
}

void setSimpleMode(const base::Ctx& ctx, Client& client, Progress& progress, const std::string& serial, bool simple) {
  if (base::Error err = client.SetPhoneMode(ctx, serial, simple)) {
    progress.Detail("Simple mode was not set (" + err.text() + ") \xE2\x80\x94 set it on My phones.");
    return;
  }
  progress.Detail(simple ? "Simple mode is on \xE2\x80\x94 the phone picks it up at its next check-in."
                         : "Simple mode is off \xE2\x80\x94 the full Tamsel Vaze phone.");
}

}  // namespace installer
