/*
 * Splits a small subset of shell syntax into a flat list of commands, each holding its words and
 * the link that decides whether it runs after the one before. One pass over the text builds a
 * word, then a command, through the shared state that endWord and endCommand flush. Syntax outside
 * the subset, such as pipes, redirections and expansions, sets the error text instead of being
 * approximated.
 */
#include "sh.hpp"

namespace phonesim {

ShScript parseSh(std::string_view text) {
  ShScript script;
  ShCommand current;
  std::string word;
  // Kept apart from word being empty, so that '' still yields an empty argument.
  bool inWord = false;
  // Link for the command now being read, set by the separator before it. In "a && b; c", a gets
  // always, b gets ifOk and c gets always.
  ShCommand::Link nextLink = ShCommand::Link::always;

  auto endWord = [&] {
    if (inWord) current.words.push_back(word);
    word.clear();
    inWord = false;
  };
  auto endCommand = [&](ShCommand::Link following) -> bool {
    endWord();
    if (current.words.empty()) {
      // "a && && b" or a leading "&&" is a syntax error; a blank line or a lone ";" is not.
      if (following != ShCommand::Link::always || nextLink != ShCommand::Link::always) {
        script.error = "syntax error: a command is missing before or after \"&&\" or \"||\"";
        return false;
      }
      return true;
    }
    current.link = nextLink;
    script.commands.push_back(std::move(current));
    current = ShCommand();
    nextLink = following;
    return true;
  };
  auto refuse = [&](std::string_view what) {
    script.error = "the phone's shell here does not imitate \"" + std::string(what) + "\"";
    // Dropping the commands already parsed keeps a refused script from being half run.
    script.commands.clear();
    return script;
  };

  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      endWord();
      ++i;
    } else if (c == '\n') {
      // A line break right after "&&" or "||" continues the command list.
      bool continues = current.words.empty() && !inWord && nextLink != ShCommand::Link::always;
      if (!continues && !endCommand(ShCommand::Link::always)) return script;
      ++i;
    } else if (c == '#' && !inWord) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '\'') {
      inWord = true;
      size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        script.error = "syntax error: unterminated quoted string";
        script.commands.clear();
        return script;
      }
      // Appends rather than starts a word: a'b c'd is the single word "ab cd".
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= text.size()) {
          script.error = "syntax error: unterminated quoted string";
          script.commands.clear();
          return script;
        }
        char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '$' || d == '`') return refuse(std::string(1, d));
        if (d == '\\' && i + 1 < text.size()) {
          char e = text[i + 1];
          if (e == '"' || e == '\\' || e == '$' || e == '`') {
            word.push_back(e);
            i += 2;
            continue;
          }
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        // A backslash before any other character stays in the word, so "\d" keeps both characters.
        word.push_back(d);
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        // An escaped line break vanishes without ending the word, joining the text on both sides.
        if (text[i + 1] != '\n') {
          inWord = true;
          word.push_back(text[i + 1]);
        }
        i += 2;
      } else {
        ++i;
      }
    } else if (c == ';') {
      if (!endCommand(ShCommand::Link::always)) return script;
      ++i;
    } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      if (current.words.empty() && !inWord) {
        script.error = "syntax error: a command is missing before \"&&\"";
        script.commands.clear();
        return script;
      }
      if (!endCommand(ShCommand::Link::ifOk)) return script;
      i += 2;
    } else if (c == '|' && i + 1 < text.size() && text[i + 1] == '|') {
      if (current.words.empty() && !inWord) {
        script.error = "syntax error: a command is missing before \"||\"";
        script.commands.clear();
        return script;
      }
      if (!endCommand(ShCommand::Link::ifFailed)) return script;
      i += 2;
    } else if (c == '|' || c == '&' || c == '<' || c == '>' || c == '(' || c == ')' || c == '$' || c == '`') {
      // A single | or & gets here because the doubled forms were taken above.
      return refuse(std::string(1, c));
    } else {
      inWord = true;
      word.push_back(c);
      ++i;
    }
  }
  endWord();
  // The last command needs no separator after it. A trailing ";" is fine, but a trailing "&&"
  // leaves nextLink waiting for a command.
  if (!current.words.empty()) {
    current.link = nextLink;
    script.commands.push_back(std::move(current));
  } else if (nextLink != ShCommand::Link::always) {
    script.error = "syntax error: a command is missing after \"&&\" or \"||\"";
    script.commands.clear();
  }
  return script;
}

}  // namespace phonesim
