/*
 * Turns text into measured, wrapped and drawn lines. emphasize splits a text into plain and bold
 * runs, and flow breaks runs into words, fills lines and draws them; headline, body and small are
 * flow with fixed styles. Fonts come from make, which keeps them in fonts_, and text widths come
 * from width, which keeps them in widths_ under keys that contain the font's address. The two
 * caches therefore belong together, and close empties both.
 */
#include "paint/text.hpp"

#include <charconv>
#include <cstdint>

namespace paint {
namespace {

// The fixed text styles.
constexpr Argb kHeadlineColour = 0xFF0F1117;
constexpr float kHeadlineSize = 21;
constexpr float kHeadlineLine = 26.25F;
constexpr Argb kBodyColour = 0xFF4A4F5E;
constexpr float kBodySize = 14;
constexpr float kBodyLine = 21;
constexpr Argb kSmallColour = 0xFF5D6577;
constexpr float kSmallSize = 12;
constexpr float kSmallLine = 16;

// A line may overrun its width by this much before a word moves down: measured widths carry
// rounding noise, and a word that fits by the eye should not drop to the next line.
constexpr float kLineSlack = 0.5F;

bool asciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Byte length of the UTF-8 sequence that starts with c (1 for a stray continuation byte, so a
// broken text still advances).
std::size_t utf8Length(unsigned char c) {
  // Bytes from 0xF8 up begin no valid sequence; they fail this test and the inner one on the next
  // line, and so count as 1.
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// What stands between two spaces. It holds several tokens when bold and plain text meet without a
// space, such as a bold phrase followed by a plain "!", and such a word is not broken across
// lines.
struct Word {
  std::vector<Token> tokens;
  float w = 0;
};

}  // namespace

// The runs joined in order give back the text unchanged. Matching is case-sensitive, and the first
// phrase that fits wins, not the longest, with extra tried before kAlwaysBold; a phrase that
// begins another one has to come after it.
std::vector<Run> emphasize(std::string_view text, std::span<const std::string_view> extra) {
  std::vector<std::string_view> phrases(extra.begin(), extra.end());
  phrases.insert(phrases.end(), std::begin(kAlwaysBold), std::end(kAlwaysBold));

  std::vector<Run> runs;
  std::size_t plainFrom = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view* hit = nullptr;
    // A phrase counts only as whole words: no ASCII letter or digit may touch it on either side,
    // so "OK" is not found inside "BOOK".
    if (i == 0 || !asciiAlnum(text[i - 1])) {
      for (const auto& p : phrases) {
        if (p.empty() || text.substr(i, p.size()) != p) continue;
        const std::size_t end = i + p.size();
        if (end < text.size() && asciiAlnum(text[end])) continue;
        hit = &p;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    if (i > plainFrom) runs.push_back({std::string(text.substr(plainFrom, i - plainFrom)), false});
    std::size_t end = i + hit->size();
    // One full stop or comma right after the phrase turns bold with it: "Press OK." with the
    // phrase "OK" becomes "Press " plain and "OK." bold.
    if (end < text.size() && (text[end] == '.' || text[end] == ',')) ++end;
    runs.push_back({std::string(text.substr(i, end - i)), true});
    i = plainFrom = end;
  }
  if (plainFrom < text.size()) runs.push_back({std::string(text.substr(plainFrom)), false});
  return runs;
}

// The returned pointer is owned by fonts_ and must not be used after close. Null means that no
// font could be made; this is not stored, so the next call tries again.
const Font* Painter::make(Canvas& g, const FontKey& key) {
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
  base::Result<std::shared_ptr<const Font>> made = base::Error("no font");
  if (key.serif) {
    made = g.newFont(kSerifFamily, FontStyle::bold, key.size);
  } else if (key.weight >= kBold) {
    made = g.newFont(kSansFamily, FontStyle::bold, key.size);
  } else if (key.weight < kSemibold) {
    made = g.newFont(kSansFamily, FontStyle::regular, key.size);
  } else {
    made = g.newFont(kSemiboldFamily, FontStyle::regular, key.size);
    // The bold fallback is stored under the semibold key, so the semibold family is not looked up
    // again until close.
    if (!made) made = g.newFont(kSansFamily, FontStyle::bold, key.size);
  }
  if (!made || !*made) return nullptr;
  return (fonts_[key] = std::move(*made)).get();
}

const Font* Painter::font(Canvas& g, int weight, float size) {
  // The size is snapped before it becomes part of the key, so sizes that snap to the same value
  // share one font.
  return make(g, {snapToDevice(size, g.scale()), weight, false});
}

const Font* Painter::serif(Canvas& g, float size) {
  const FontKey key{snapToDevice(size, g.scale()), kBold, true};
  if (const Font* f = make(g, key)) return f;
  // Kept under the serif key too, so a computer without the serif family does not look for it
  // again on every paint.
  const Font* sans = font(g, kBold, size);
  // The entry on the right exists, because font has just found or stored it under the same snapped
  // size. Both keys then share one font.
  if (sans) fonts_[key] = fonts_[FontKey{key.size, kBold, false}];
  return sans;
}

float Painter::width(Canvas& g, std::string_view text, const Font* font) {
  if (!font) return 0;
  // The canvas's scale is part of the key: glyphs are fitted to whole device pixels, so one font
  // measures differently at 100 % and 200 % (a font of 14 stays the same font at both).
  std::string key(2 * sizeof(std::uintptr_t) + 1 + 24 + 1 + text.size(), '\0');
  // The buffer always has room for a pointer in hexadecimal and a float.
  char* end = std::to_chars(key.data(), key.data() + key.size(), reinterpret_cast<std::uintptr_t>(font), 16).ptr;
  *end++ = '@';
  end = std::to_chars(end, key.data() + key.size(), g.scale()).ptr;
  *end++ = '|';
  std::copy(text.begin(), text.end(), end);
  key.resize(static_cast<std::size_t>(end - key.data()) + text.size());

  if (auto it = widths_.find(key); it != widths_.end()) return it->second;
  const float w = g.measure(text, *font);
  // Keeps the cache bounded by dropping everything at the limit; the cost is that texts still in
  // use are measured once more.
  if (widths_.size() >= kWidthCacheLimit) widths_.clear();
  widths_.emplace(std::move(key), w);
  return w;
}

float Painter::spaceWidth(Canvas& g, const Font* font) {
  // Taken as a difference, so the result does not depend on how the canvas measures a space at the
  // start or end of a text.
  return width(g, "x x", font) - width(g, "xx", font);
}

void Painter::centered(Canvas& g, std::string_view text, const Font* font, Argb colour, float x,
                       float y, float w, float h) {
  if (!font) return;
  g.drawText(text, *font, colour, x + (w - width(g, text, font)) / 2, y + (h - font->height()) / 2);
}

void Painter::tracked(Canvas& g, std::string_view text, const Font* font, Argb colour, float x,
                      float y, float h, float spacing) {
  if (!font) return;
  const float top = y + (h - font->height()) / 2;
  // k counts characters and i counts bytes; they part ways after the first multi-byte character,
  // and spacing must follow k. With a spacing of 2.4 the third character is moved by 4.8 beyond
  // the width of the text before it.
  std::size_t k = 0;
  for (std::size_t i = 0; i < text.size(); ++k) {
    // Cut to what is left, so a sequence broken off at the end of the text is not read past it.
    const std::size_t n = std::min(utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
    const float at = x + width(g, text.substr(0, i), font) + static_cast<float>(k) * spacing;
    g.drawText(text.substr(i, n), *font, colour, at, top);
    i += n;
  }
}

// Splits the runs into words, fills lines greedily and returns the number of lines times
// lineHeight, 0 for text without words. Drawing does not influence the line breaks, so Draw::no
// gives the height that Draw::yes will take.
float Painter::flow(Canvas& g, std::span<const Run> runs, int weight, Argb colour, Align align,
                    Draw draw, float size, float x, float y, float maxWidth, float lineHeight) {
  const Font* regular = font(g, weight, size);
  // Semibold text gets no heavier for its bold phrases.
  const Font* bold = weight >= kSemibold ? regular : font(g, kBold, size);

  std::vector<Word> words;
  Word current;
  auto closeWord = [&] {
    if (!current.tokens.empty()) words.push_back(std::move(current));
    current = Word{};
  };
  for (const Run& run : runs) {
    const Font* f = run.bold ? bold : regular;
    std::string_view rest = run.text;
    // Only a space ends a word, and the end of a run does not: the first piece of a run joins the
    // word left open by the run before. Runs "press ", "OK", "!" give the words "press" and "OK!".
    // Repeated spaces yield empty pieces and collapse into one.
    for (bool first = true;; first = false) {
      const std::size_t space = rest.find(' ');
      const std::string_view piece = rest.substr(0, space);
      if (!first) closeWord();
      if (!piece.empty()) {
        const float w = width(g, piece, f);
        current.tokens.push_back({std::string(piece), run.bold, w});
        current.w += w;
      }
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  closeWord();

  const float space = spaceWidth(g, regular);
  std::vector<std::vector<const Word*>> lines;
  float lineW = 0;
  for (const Word& word : words) {
    // With maxWidth 100, a line of 60 and a space of 4, a word of 36.4 still fits (100.4) and one
    // of 37 moves down (101). A word wider than maxWidth is not split; it gets a line of its own
    // and overruns.
    if (lines.empty() || (!lines.back().empty() && lineW + space + word.w > maxWidth + kLineSlack)) {
      lines.emplace_back();
      lineW = 0;
    }
    lineW += (lines.back().empty() ? 0 : space) + word.w;
    // Lines point into words, which must not grow from here on.
    lines.back().push_back(&word);
  }

  if (draw == Draw::yes) {
    for (std::size_t n = 0; n < lines.size(); ++n) {
      float w = 0;
      for (const Word* word : lines[n]) w += word->w;
      w += space * static_cast<float>(lines[n].size() - 1);
      float at = align == Align::centred ? x + (maxWidth - w) / 2 : x;
      const float top = y + static_cast<float>(n) * lineHeight;
      for (const Word* word : lines[n]) {
        for (const Token& t : word->tokens) {
          // A missing font skips the drawing only; the position still advances.
          if (const Font* f = t.bold ? bold : regular) {
            g.drawText(t.text, *f, colour, at, top + (lineHeight - f->height()) / 2);
          }
          at += t.w;
        }
        at += space;
      }
    }
  }
  return static_cast<float>(lines.size()) * lineHeight;
}

float Painter::headline(Canvas& g, std::string_view text, float x, float y, float maxWidth) {
  const Run run{std::string(text), false};
  return flow(g, {&run, 1}, kSemibold, kHeadlineColour, Align::left, Draw::yes, kHeadlineSize, x, y,
              maxWidth, kHeadlineLine);
}

float Painter::body(Canvas& g, std::span<const Run> runs, float x, float y, float maxWidth) {
  return flow(g, runs, kRegular, kBodyColour, Align::left, Draw::yes, kBodySize, x, y, maxWidth,
              kBodyLine);
}

float Painter::small(Canvas& g, std::string_view text, float x, float y, float maxWidth) {
  const Run run{std::string(text), false};
  return flow(g, {&run, 1}, kRegular, kSmallColour, Align::left, Draw::yes, kSmallSize, x, y,
              maxWidth, kSmallLine);
}

void Painter::close() {
  // Both caches go together: a later font could get the address of a freed one and would then pick
  // up its old widths.
  fonts_.clear();
  widths_.clear();
}

}  // namespace paint
