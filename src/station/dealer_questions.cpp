#include "station/dealer_questions.hpp"

#include <array>
#include <chrono>

namespace station {

namespace {

using std::chrono::minutes;

// In the order of Question.
const std::array<DealerQuestion, 4> kQuestions{{
    {"Simple phone?",
     "Yes: the phone opens straight to its dialer and every key works like a plain phone's.\nNo: the full Tamsel "
     "Vaze phone.\n\nYou can change this later on My phones.",
     minutes(10)},
    {"Texts on this phone?",
     "Yes: the phone sends and receives texts.\nNo: no texts at all, none come in and none go out.\n\nTo change "
     "this later, Tamsel Vaze must be removed and installed again.",
     minutes(10)},
    {"", "This phone is tamselized with texts. Without texts is not available on this phone yet.",
     minutes(10)},
    {"Email on this phone?",
     "Yes: the phone's own Email app is shown and one kind of account can be added: email. Gmail works with an app "
     "password; Outlook does not.\nNo: no email.\n\nTo change this later, Tamsel Vaze must be removed and installed "
     "again.",
     minutes(10)},
}};

}  // namespace

const DealerQuestion& dealerQuestion(Question q) { return kQuestions.at(static_cast<std::size_t>(q)); }

std::string_view questionName(Question q) {
  std::string_view title = dealerQuestion(q == Question::textsOnly ? Question::texts : q).title;
  if (title.ends_with('?')) title.remove_suffix(1);
  return title;
}

std::string questionText(Question q, std::string_view phone) {
  const DealerQuestion& d = dealerQuestion(q);
  std::string out;
  if (!d.title.empty()) {
    out += d.title;
    out += "\n\n";
  }
  out += phone;
  out += "\n\n";
  out += d.body;
  return out;
}

}  // namespace station
