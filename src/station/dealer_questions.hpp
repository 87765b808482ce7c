#pragma once
// The dealer questions of an install, one row each: the box's title and body, and how long the
// asker waits for an answer. The bridge and the window show them, the step log names them by
// their title (questionName). Pure and thread-safe.
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace station {

enum class Question {
  simplePhone,  // "Simple phone?"
  texts,        // texts or none
  textsOnly,    // the phone gets texts; the dealer may only go on or cancel
  email,
};

struct DealerQuestion {
  std::string_view title;  // the box's first line; empty for a notice that asks nothing
  std::string_view body;   // below the phone's label
  base::Duration limit;    // how long the asker waits before the question counts as cancelled
};

[[nodiscard]] const DealerQuestion& dealerQuestion(Question q);

// How the step log names the question: its title without the question mark, so that a log line
// can be matched with the box the dealer answered. A notice that asks nothing is named after the
// question it stands in for (texts only: the texts question).
[[nodiscard]] std::string_view questionName(Question q);

// The box's text: the title, the phone's label and the body, a blank line between them.
[[nodiscard]] std::string questionText(Question q, std::string_view phone);

}  // namespace station
