#pragma once
// The part of the phone's /system/bin/sh that adb's callers lean on: words split at blanks, single
// and double quotes, backslashes, comments, and commands joined by newlines, ";", "&&" and "||".
// adb joins the arguments of "adb shell a b c" with single spaces and no quoting, and the phone's
// shell splits them again; this is that second split. Pipes, redirections, substitutions and
// background jobs are refused with a clear message rather than half-imitated.
#include <string>
#include <string_view>
#include <vector>

namespace phonesim {

struct ShCommand {
  enum class Link { always, ifOk, ifFailed };  // how this command depends on the one before it
  Link link = Link::always;
  std::vector<std::string> words;
};

struct ShScript {
  std::vector<ShCommand> commands;
  std::string error;  // not empty: the script uses something not imitated, or does not parse
};

ShScript parseSh(std::string_view text);

}  // namespace phonesim
