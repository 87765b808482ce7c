#pragma once
// The dealer's questions before a phone is set up: which level (texts, email) the phone gets, and
// whether it is a simple phone; and sending the simple-phone choice to the service.
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/progress.hpp"
#include "installer/service_records.hpp"

namespace installer {

class Client;

// The levels the dealer may choose from for this artifact: its Levels, else "standard" (and
// "no_texts" when its TextsChoices has "without"), else none. A launcher older than version code
// 52 offers "standard" only.
std::vector<std::string> offeredLevels(const Artifact& artifact);

// Asks the texts question (and the email question when the artifact allows email) through the
// progress object's LevelQuestion. The empty level when nothing could be asked; ErrNothingChanged
// when the dealer cancelled.
base::Result<std::string> chooseLevel(Progress& progress, const Artifact& artifact, const std::string& label);

struct Choices {
  std::string level;           // may be empty
  bool simple = false;         // the phone is to be a simple phone
  bool simpleAnswered = false;
};

// One question round: takes the QuestionTurn when there is one (giving it back on every way out),
// then the level, then the simple-phone question. Fails with the turn's error (nothing asked) or
// ErrNothingChanged.
base::Result<Choices> askQuestions(const base::Ctx& ctx, Progress& progress, const Artifact& artifact,
                                   const std::string& label);

// Sends the simple-phone choice to the service and says how it went in a detail line. A failure
// is only reported: the install goes on.
void setSimpleMode(const base::Ctx& ctx, Client& client, Progress& progress, const std::string& serial,
                   bool simple);

}  // namespace installer
