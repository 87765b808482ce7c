#include "base/json_read.hpp"

#include "base/text.hpp"

namespace base {

namespace {

// The deepest level the text opens, counted outside strings; stops counting once past `most`.
// Brackets inside strings are text, and a backslash hides the character after it, which is all a
// scan needs to know of JSON's strings: the parser that follows rejects whatever else is wrong.
int depthOf(std::string_view text, int most) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > most) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

}  // namespace

Result<nlohmann::json> readJson(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) return Error(cat("more than ", maxBytes, " bytes"));
  if (depthOf(text, kJsonDepth) > kJsonDepth) return Error(cat("nested deeper than ", kJsonDepth, " levels"));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace base
