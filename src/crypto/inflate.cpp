/*
 * Decodes a raw DEFLATE stream held in memory into a string of exactly the length the caller
 * expects. inflateRaw creates an Inflater, whose run() takes one block after another until the one
 * marked last; stored blocks are copied from the input, while compressed blocks obtain two Huffman
 * codes and pass them to codes(). Input is consumed through one Bits reader, and output gathers in
 * out_, which is also the history that back references copy from. Malformed data throws a Fault at
 * whatever depth it is found, and inflateRaw turns that into an error value.
 */
#include "crypto/inflate.hpp"

#include <array>
#include <cstdint>

namespace crypto {

namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 9;  // codes up to this long decode with one table look-up
// This also sizes Huffman::symbol, so build must not be given a larger alphabet.
constexpr int kMaxLitLen = 288;
constexpr int kMaxDist = 30;

// Symbols 257 to 285 index these two tables after 257 is subtracted. Symbol 265 becomes index 8:
// base 11 and one extra bit, so a length of 11 or 12.
constexpr std::array<std::uint16_t, 29> kLenBase{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                 15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLenExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbol 4 has base 5 and one extra bit, meaning 5 or 6. The last, 29, reaches 24577 +
// 8191 = 32768.
constexpr std::array<std::uint16_t, 30> kDistBase{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Does not own its text: each throw passes a string literal, which outlives the unwinding.
struct Fault {
  const char* text;
};

// Little-endian bit reader. Past the end it feeds zero bytes and counts them, so a look-ahead
// never reads out of bounds; consuming any of those phantom bits is reported as a truncation.
class Bits {
 public:
  explicit Bits(std::string_view in)
      : p_(reinterpret_cast<const std::uint8_t*>(in.data())), n_(in.size()) {}

  // A refill leaves at least 57 bits, well above the 15 that the longest look-ahead asks for. A
  // count of 0 yields 0, which symbols without extra bits rely on.
  std::uint32_t peek(int count) {
    if (have_ < count) refill();
    return static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << count) - 1));
  }
  // Phantom bits lie above the real ones, so they are touched only once have_ falls below
  // phantom_. With one real byte left, a refill gives have_ = 64 and phantom_ = 56: dropping 8
  // bits passes, a ninth throws.
  void drop(int count) {
    buf_ >>= count;
    have_ -= count;
    if (have_ < phantom_) throw Fault{"the compressed data ends early"};
  }
  std::uint32_t take(int count) {
    std::uint32_t v = peek(count);
    drop(count);
    return v;
  }
  // Stored blocks start on a byte boundary and are copied straight from the input.
  void alignToByte() { drop(have_ % 8); }
  std::string_view takeBytes(std::size_t count) {
    // Give back the whole bytes still buffered, then read directly.
    std::size_t buffered = static_cast<std::size_t>(have_ - phantom_) / 8;
    // Phantom bytes never moved pos_, so they are not given back. After a first refill of eight
    // real bytes, three header bits and five alignment bits leave 56: seven bytes go back and pos_
    // returns from 8 to 1.
    pos_ -= buffered;
    buf_ = 0;
    have_ = phantom_ = 0;
    if (count > n_ - pos_) throw Fault{"the compressed data ends early"};
    std::string_view out(reinterpret_cast<const char*>(p_ + pos_), count);
    pos_ += count;
    return out;
  }

 private:
  void refill() {
    // At 56 bits or fewer another whole byte still fits in the 64-bit buffer.
    while (have_ <= 56) {
      if (pos_ < n_) {
        buf_ |= std::uint64_t{p_[pos_++]} << have_;
      } else {
        // The bits of buf_ above have_ are already zero, so a phantom byte only has to be counted.
        phantom_ += 8;
      }
      have_ += 8;
    }
  }

  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::uint64_t buf_ = 0;
  int have_ = 0;
  int phantom_ = 0;
};

// A canonical Huffman code: counts per length and symbols in code order (for long codes), plus
// a table indexed by the next kFastBits input bits for the short ones.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kMaxLitLen> symbol{};
  std::array<std::uint16_t, 1 << kFastBits> fast{};  // (length << 9) | symbol, 0 = not short

  // Builds from code lengths. Over-subscribed sets are malformed; an incomplete set is allowed
  // only when it has a single code, as encoders write for a one-symbol distance alphabet.
  void build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    fast.fill(0);
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    // `left` is the number of codes still free at each length. Lengths 1, 2, 2 give 1 and then 0,
    // a complete set; three codes of length 1 give 2 - 3 = -1.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) throw Fault{"the compressed data has an invalid Huffman code"};
    }
    int used = n - count[0];
    // A set with no codes at all also passes; decode then throws if a symbol is requested from it.
    if (left > 0 && used > 1) throw Fault{"the compressed data has an incomplete Huffman code"};
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    std::array<std::uint32_t, kMaxBits + 1> next{};
    // First code of each length (RFC 1951 3.2.2, with unused symbols not counted).
    std::uint32_t code = 0;
    // Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the symbols get the
    // codes 0, 10 and 11.
    for (int len = 1; len <= kMaxBits; ++len) {
      code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
      next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
      int len = lengths[s];
      if (len == 0) continue;
      symbol[offs[len]++] = static_cast<std::uint16_t>(s);
      std::uint32_t c = next[len]++;
      if (len > kFastBits) continue;
      // Codes arrive with their highest bit first, but Bits puts the first bit lowest, so the
      // table index is the reversed code. Code 110 becomes 011 and fills 3, 11, 19 and so on up to
      // 507, covering whatever six bits follow it.
      std::uint32_t rev = 0;
      for (int b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
      for (std::uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len) {
        fast[fill] = static_cast<std::uint16_t>((len << 9) | s);
      }
    }
  }

  int decode(Bits& in) const {
    std::uint16_t hit = fast[in.peek(kFastBits)];
    if (hit) {
      in.drop(hit >> 9);
      return hit & 0x1ff;
    }
    // Long code: walk the canonical code one bit at a time.
    std::uint32_t bits = in.peek(kMaxBits);
    // `first` is the first code of the current length and `index` is where that length's symbols
    // start. With lengths 1, 2, 2 and bits 1, 1, the second step has code 3, first 2 and index 1,
    // giving symbol[2].
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      int n = count[len];
      if (code - n < first) {
        in.drop(len);
        return symbol[index + (code - first)];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    throw Fault{"the compressed data has an invalid Huffman code"};
  }
};

// Good for one stream only, since run() moves out_ away. The input is viewed, not copied, and must
// outlive the object.
class Inflater {
 public:
  Inflater(std::string_view in, std::size_t size) : in_(in), size_(size) {
    // Reserve what was declared, but not more than a first slice: the declared size may lie.
    out_.reserve(size < (std::size_t{16} << 20) ? size : (std::size_t{16} << 20));
  }

  std::string run() {
    bool last = false;
    while (!last) {
      last = in_.take(1) != 0;
      switch (in_.take(2)) {
        case 0: stored(); break;
        case 1: fixedBlock(); break;
        case 2: dynamicBlock(); break;
        default: throw Fault{"the compressed data has an invalid block type"};
      }
    }
    // Only a short result can differ here, because room() stops a long one before it is written.
    if (out_.size() != size_) throw Fault{"the compressed data is shorter than its entry says"};
    return std::move(out_);
  }

 private:
  // Called before each append, which keeps out_.size() at or below size_ and this subtraction from
  // wrapping.
  void room(std::size_t n) {
    if (n > size_ - out_.size()) throw Fault{"the compressed data is longer than its entry says"};
  }

  void stored() {
    in_.alignToByte();
    std::string_view head = in_.takeBytes(4);
    auto u = [&](int i) { return static_cast<unsigned>(static_cast<std::uint8_t>(head[i])); };
    unsigned len = u(0) | (u(1) << 8);
    unsigned nlen = u(2) | (u(3) << 8);
    // The length is followed by its complement: 5 is stored as 0x0005 and then 0xfffa.
    if ((len ^ 0xffffu) != nlen) throw Fault{"the compressed data has a damaged stored block"};
    room(len);
    out_.append(in_.takeBytes(len));
  }

  void fixedBlock() {
    if (!fixedMade_) {
      std::array<std::uint8_t, kMaxLitLen> l{};
      // The 152 codes of 8 bits, 112 of 9 and 24 of 7 fill the code space exactly, so build
      // accepts them. Symbols 286 and 287 are there only for that, and codes() refuses them.
      for (int i = 0; i < 144; ++i) l[i] = 8;
      for (int i = 144; i < 256; ++i) l[i] = 9;
      for (int i = 256; i < 280; ++i) l[i] = 7;
      for (int i = 280; i < 288; ++i) l[i] = 8;
      fixedLit_.build(l.data(), kMaxLitLen);
      // All 32 five-bit codes, so the code is complete; 30 and 31 are refused when met.
      std::array<std::uint8_t, kMaxDist + 2> d{};
      d.fill(5);
      fixedDist_.build(d.data(), kMaxDist + 2);
      fixedMade_ = true;
    }
    codes(fixedLit_, fixedDist_);
  }

  void dynamicBlock() {
    int nlen = static_cast<int>(in_.take(5)) + 257;
    int ndist = static_cast<int>(in_.take(5)) + 1;
    int ncode = static_cast<int>(in_.take(4)) + 4;
    // These bounds also keep nlen + ndist within the 316 places of `lengths`.
    if (nlen > 286 || ndist > kMaxDist) throw Fault{"the compressed data has too many codes"};
    static constexpr std::array<std::uint8_t, 19> kOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> clen{};
    for (int i = 0; i < ncode; ++i) clen[kOrder[i]] = static_cast<std::uint8_t>(in_.take(3));
    Huffman lencode;
    lencode.build(clen.data(), 19);
    // Both alphabets' lengths form one sequence, so a repeat may run from the literals into the
    // distances.
    std::array<std::uint8_t, 286 + kMaxDist> lengths{};
    int i = 0;
    while (i < nlen + ndist) {
      int sym = lencode.decode(in_);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes 11 to
      // 138.
      if (sym == 16) {
        if (i == 0) throw Fault{"the compressed data repeats a length before the first"};
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(in_.take(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(in_.take(3));
      } else {
        repeat = 11 + static_cast<int>(in_.take(7));
      }
      if (i + repeat > nlen + ndist) throw Fault{"the compressed data has too many code lengths"};
      while (repeat--) lengths[i++] = value;
    }
    if (lengths[256] == 0) throw Fault{"the compressed data has no end-of-block code"};
    Huffman lit, dist;
    lit.build(lengths.data(), nlen);
    dist.build(lengths.data() + nlen, ndist);
    codes(lit, dist);
  }

  void codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      int sym = lit.decode(in_);
      if (sym < 256) {
        room(1);
        out_.push_back(static_cast<char>(sym));
        continue;
      }
      if (sym == 256) return;
      sym -= 257;
      if (sym >= 29) throw Fault{"the compressed data has an invalid length code"};
      std::size_t len = kLenBase[sym] + in_.take(kLenExtra[sym]);
      int dsym = dist.decode(in_);
      if (dsym >= 30) throw Fault{"the compressed data has an invalid distance code"};
      std::size_t back = kDistBase[dsym] + in_.take(kDistExtra[dsym]);
      // out_ spans all blocks so far, so a reference may reach into an earlier block. The check
      // also keeps `from` from wrapping.
      if (back > out_.size()) throw Fault{"the compressed data refers back before its start"};
      room(len);
      std::size_t from = out_.size() - back;
      if (back >= len) {
        out_.append(out_, from, len);
      } else {
        // The source overlaps the bytes being written, so they must be copied singly: after "ab",
        // distance 2 and length 5 append "ababa".
        for (std::size_t k = 0; k < len; ++k) out_.push_back(out_[from + k]);
      }
    }
  }

  Bits in_;
  std::size_t size_;
  std::string out_;
  bool fixedMade_ = false;
  Huffman fixedLit_, fixedDist_;
};

}  // namespace

base::Result<std::string> inflateRaw(std::string_view in, std::size_t size) {
  try {
    return Inflater(in, size).run();
  } catch (const Fault& f) {
    return base::Error(f.text);
  }
}

}  // namespace crypto
