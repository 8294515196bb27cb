#include "screen/terminal/ansi_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "screen/terminal/cp437.h"

namespace lintel::screen {
namespace {

// Update compares grids bytewise.
static_assert(sizeof(Grid) == 2 * kRows * kCols);

using Row = std::array<Cell, kCols>;

// Unchanged cells between two changed runs of a row are sent again when
// there are at most this many: a cursor move costs four or five bytes, and
// each run more work than a few cells (a new list page has a gap at every
// padded column).
constexpr int kMaxGap = 8;

// Rows moved by a scroll: at most this many rows at a time, for a saving of
// more than this many cells, counting the scroll itself as this many.
constexpr int kMaxScroll = 3;
constexpr int kMinScrollSaving = 8;
constexpr int kScrollBytes = 20;

// Rows are compared eight cells at a time, a cell to each 16-bit lane of a
// vector (a cell's character in the low byte, its attribute in the high).
using Lanes = uint16_t __attribute__((vector_size(16)));
using LaneMask = int16_t __attribute__((vector_size(16)));  // -1 where true
constexpr int kLanes = 8;
static_assert(kCols % kLanes == 0 && sizeof(Lanes) == kLanes * sizeof(Cell));

Lanes LoadLanes(const Row& row, int col) {
  Lanes v;
  std::memcpy(&v, &row[col], sizeof v);
  return v;
}

// The number of cells in which two rows differ.
int CellsDiffering(const Row& a, const Row& b) {
  // Each equal cell adds -1 to its lane: at most kCols / kLanes a lane.
  LaneMask equal = {};
  for (int c = 0; c < kCols; c += kLanes) {
    equal += LoadLanes(a, c) == LoadLanes(b, c);
  }
  // The lanes' sum: the two halves added, then the four lanes of the
  // result summed into the top one by a multiplication.
  uint64_t half[2];
  const LaneMask counts = -equal;
  std::memcpy(half, &counts, sizeof half);
  const uint64_t four = half[0] + half[1];
  return kCols - static_cast<int>((four * 0x0001000100010001ull) >> 48);
}

bool AllLanes(LaneMask m) {
  uint64_t w[2];
  std::memcpy(w, &m, sizeof w);
  return (w[0] & w[1]) == ~uint64_t{0};
}

// Whether two rows hold the same characters, whatever their colours.
bool SameCharacters(const Row& a, const Row& b) {
  LaneMask same = ~LaneMask{};
  for (int c = 0; c < kCols; c += kLanes) {
    same &= ((LoadLanes(a, c) ^ LoadLanes(b, c)) & 0xFF) == 0;
  }
  return AllLanes(same);
}

// The lanes of `m` that are set, lane i as bit i.
unsigned LaneBits(LaneMask m) {
  using Bytes = int8_t __attribute__((vector_size(kLanes)));
  const Bytes b = __builtin_convertvector(m, Bytes);
  uint64_t w;
  std::memcpy(&w, &b, sizeof w);
  // Byte i keeps bit i; the multiplication sums the bytes into the top one.
  return static_cast<unsigned>(
      ((w & 0x8040201008040201ull) * 0x0101010101010101ull) >> 56);
}

// One bit per cell of a row, cell c as bit c % 64 of word c / 64; the bits
// past the last column are clear.
struct CellBits {
  std::array<uint64_t, 2> w{};

  static CellBits All() { return {{~uint64_t{0}, (uint64_t{1} << 16) - 1}}; }
  bool Any() const { return (w[0] | w[1]) != 0; }
  // The first set bit at or after `from` (at most kCols); 128 for none.
  int NextFrom(int from) const {
    if (from < 64) {
      const uint64_t low = w[0] & (~uint64_t{0} << from);
      if (low != 0) return std::countr_zero(low);
      from = 64;
    }
    const uint64_t high = w[1] & (~uint64_t{0} << (from - 64));
    return high != 0 ? 64 + std::countr_zero(high) : 128;
  }
};
// The cells in which two rows differ.
CellBits Differing(const Row& a, const Row& b) {
  CellBits bits;
#if defined(__SSE2__)
  // Sixteen cells at a time: the lanes of equal cells are -1, packed to a
  // byte a cell, whose top bits make sixteen bits of a word.
  static_assert(kCols % 16 == 0 && 64 % 16 == 0);
  const auto* pa = reinterpret_cast<const __m128i_u*>(a.data());
  const auto* pb = reinterpret_cast<const __m128i_u*>(b.data());
  for (int i = 0; i < kCols / 8; i += 2) {
    const __m128i equal = _mm_packs_epi16(
        _mm_cmpeq_epi16(_mm_loadu_si128(pa + i), _mm_loadu_si128(pb + i)),
        _mm_cmpeq_epi16(_mm_loadu_si128(pa + i + 1),
                        _mm_loadu_si128(pb + i + 1)));
    const auto same = static_cast<uint32_t>(_mm_movemask_epi8(equal));
    bits.w[i / 8] |= uint64_t{~same & 0xFFFFu} << (i % 8 * 8);
  }
#else
  for (int c = 0; c < kCols; c += kLanes) {
    bits.w[c / 64] |= uint64_t{LaneBits(LoadLanes(a, c) != LoadLanes(b, c))}
                      << (c % 64);
  }
#endif
  return bits;
}

// The bits set in a word, without the library call a plain build makes of
// std::popcount.
int Popcount(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((w * 0x0101010101010101ull) >> 56);
}

int Count(const CellBits& bits) {
  return Popcount(bits.w[0]) + Popcount(bits.w[1]);
}

// The cells that start kMaxGap + 1 unchanged cells in a row, cells past
// the last column counting as unchanged: where a run of changed cells ends.
CellBits RunEnds(const CellBits& changed) {
  // Cells past the last column are unchanged, and so is everything a shift
  // brings in from beyond the row.
  auto shifted = [](const CellBits& b, int k) {
    return CellBits{{(b.w[0] >> k) | (b.w[1] << (64 - k)),
                     (b.w[1] >> k) | (~uint64_t{0} << (64 - k))}};
  };
  auto both = [](const CellBits& a, const CellBits& b) {
    return CellBits{{a.w[0] & b.w[0], a.w[1] & b.w[1]}};
  };
  // Unchanged cells, then those that start 2, 4, 8 and 9 unchanged in a
  // row.
  static_assert(kMaxGap == 8);
  const CellBits one{{~changed.w[0], ~changed.w[1]}};
  const CellBits two = both(one, shifted(one, 1));
  const CellBits four = both(two, shifted(two, 2));
  const CellBits eight = both(four, shifted(four, 4));
  return both(eight, shifted(one, 8));
}

// PC colour number to ANSI colour number: the two orders swap blue and red,
// cyan and brown.
constexpr std::array<int, 8> kAnsiOf = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
// The VGA text palette.
constexpr std::array<Rgb, 16> kVga = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

// A hash of the characters of a row, whatever their colours: rows that
// hash alike are compared whole before a scroll counts on them.
uint64_t CharacterHash(const Row& row) {
  using Chars = uint8_t __attribute__((vector_size(kLanes)));
  uint64_t h = 0;
  for (int c = 0; c < kCols; c += kLanes) {
    const Chars chars =
        __builtin_convertvector(LoadLanes(row, c) & 0xFF, Chars);
    uint64_t w;
    std::memcpy(&w, &chars, sizeof w);
    h = (std::rotl(h, 27) ^ w) * 0x9E3779B97F4A7C15ull;
  }
  return h;
}

// The most bytes one Update writes, for its buffer: at each cell a colour
// change ("ESC[0;5;" or "ESC[25;", two colours of at most 16 bytes, "m"),
// a change of character set and three bytes of UTF-8 (an erase is always
// shorter than the blanks it stands for); at each run of a row (at most one
// in every kMaxGap + 1 cells) a cursor move and the cursor hidden; and a
// scroll, the clear of a repaint, the cursor and the slack SetAttr copies
// past its end.
constexpr std::size_t kSgrBytes = 7 + 16 + 1 + 16 + 1;
constexpr std::size_t kCellBytes = kSgrBytes + 3 + 3;
constexpr std::size_t kRunBytes = 6 + 8;
constexpr std::size_t kRunsPerRow = kCols / (kMaxGap + 1) + 1;
constexpr std::size_t kBufferBytes =
    kRows * (kCols * kCellBytes + kRunsPerRow * kRunBytes) + 256;

void Put(char*& p, char c) { *p++ = c; }
void Put(char*& p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  p += s.size();
}
// The numbers 0 to 99 in decimal, a digit or two.
struct Decimal {
  std::array<char, 2> digits;
  uint8_t size;
};
constexpr std::array<Decimal, 100> kDecimal = [] {
  std::array<Decimal, 100> table{};
  for (int v = 0; v < 100; ++v) {
    table[v] = v < 10 ? Decimal{{static_cast<char>('0' + v), ' '}, 1}
                      : Decimal{{static_cast<char>('0' + v / 10),
                                 static_cast<char>('0' + v % 10)},
                                2};
  }
  return table;
}();

// A number of 0 to 99 (both digits copied, the second overwritten next
// when it is not one).
void PutNumber(char*& p, int v) {
  const Decimal& d = kDecimal[static_cast<std::size_t>(v)];
  std::memcpy(p, d.digits.data(), 2);
  p += d.size;
}

}  // namespace

TermTraits TermTraits::FromEnv(const char* term, const char* colorterm,
                               const char* codeset, bool in_tmux) {
  TermTraits t;
  std::string_view term_v = term ? term : "";
  std::string_view colour_v = colorterm ? colorterm : "";
  t.true_colour = colour_v == "truecolor" || colour_v == "24bit";
  t.linux_console = term_v == "linux" || term_v.starts_with("linux-");
  t.st = term_v == "st" || term_v.starts_with("st-");
  t.scroll_region = !term_v.empty() && term_v != "dumb";
  t.erase = t.scroll_region && (in_tmux || !term_v.starts_with("screen"));
  if (codeset != nullptr) {
    std::string folded;
    for (const char* c = codeset; *c != '\0'; ++c) {
      if (*c == '-' || *c == '_') continue;
      folded += *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
    }
    t.utf8 = folded == "UTF8";
    t.latin1 = folded == "ISO88591";
  }
  return t;
}

std::string StartBytes(const TermTraits& traits) {
  std::string out = traits.linux_console
                        ? "\x1b[?25l"
                        : "\x1b[?1049h\x1b[>4;2m\x1b[>1u\x1b[?2004h\x1b[?25l";
  if (!traits.utf8) out += "\x1b(B";
  if (!traits.linux_console) out += kCursorStyleQuery;
  return out;
}

std::string CursorStyleBytes(int style) {
  return "\x1b[" + std::to_string(std::clamp(style, 0, 99)) + " q";
}

std::string EndBytes(const TermTraits& traits, bool cursor_shaped,
                     bool bell_tuned) {
  std::string out = "\x18";
  if (!traits.linux_console) out += "\x1b[?2004l\x1b[<u\x1b[>4m";
  if (cursor_shaped) out += traits.linux_console ? "\x1b[?0c" : "\x1b[0 q";
  if (bell_tuned && traits.linux_console) out += "\x1b[10]\x1b[11]";
  if (!traits.utf8) out += "\x1b(B";
  out += "\x1b[0m\x1b[?25h";
  // The console has no alternate screen: leave it blank instead of showing
  // the program's last screen under the shell prompt.
  out += traits.linux_console ? "\x1b[H\x1b[2J" : "\x1b[?1049l";
  return out;
}

std::string BellBytes(const TermTraits& traits, int hz, int hundredths) {
  if (!traits.linux_console) return "\a";
  return "\x1b[10;" + std::to_string(std::max(hz, 0)) + "]\x1b[11;" +
         std::to_string(std::max(hundredths, 0) * 10) + "]\a";
}

std::string TooSmallBytes(int cols, int rows) {
  return "\x1b(B\x1b[0m\x1b[?25l\x1b[H\x1b[2JLintel needs 80 x 25; this "
         "terminal is " +
         std::to_string(cols) + " x " + std::to_string(rows);
}

AnsiWriter::AnsiWriter(const TermTraits& traits)
    : traits_(traits), buffer_(kBufferBytes) {
  auto param = [](const std::string& text) {
    Param p;
    std::memcpy(p.text.data(), text.data(), text.size());
    p.size = static_cast<uint8_t>(text.size());
    return p;
  };
  auto rgb = [](int base, int colour) {
    const Rgb& c = kVga[colour];
    return std::to_string(base) + ";2;" + std::to_string(c.r) + ";" +
           std::to_string(c.g) + ";" + std::to_string(c.b);
  };
  for (int fg = 0; fg < 16; ++fg) {
    foreground_[fg] =
        param(traits_.true_colour
                  ? rgb(38, fg)
                  : std::to_string((fg < 8 ? 30 : 90) + kAnsiOf[fg & 7]));
  }
  for (int bg = 0; bg < 8; ++bg) {
    background_[bg] = param(
        traits_.true_colour ? rgb(48, bg) : std::to_string(40 + kAnsiOf[bg]));
  }
}

void AnsiWriter::Invalidate() {
  shown_.reset();
  unknown_.fill(false);
  attr_ = -1;
  row_ = col_ = -1;
  visible_ = -1;
  charset_ = -1;
}

inline char* AnsiWriter::MoveTo(char* p, int row, int col) {
  if (row == row_ && col == col_) return p;
  // Rows and columns are 1 to 80: two digits at most.
  Put(p, "\x1b[");
  if (row == row_ && col_ >= 0) {
    PutNumber(p, col + 1);
    Put(p, 'G');
  } else if (row == row_ + 1 && col == col_ && row_ >= 0) {
    Put(p, 'B');  // one row down, as after erasing a whole row
  } else {
    PutNumber(p, row + 1);
    Put(p, ';');
    PutNumber(p, col + 1);
    Put(p, 'H');
  }
  row_ = row;
  col_ = col;
  return p;
}

char* AnsiWriter::SetAttr(char* p, uint8_t attr) {
  if (attr == attr_) return p;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool blink = (attr & 0x80) != 0;
  // A colour's parameters are copied whole, their slack overwritten next.
  auto put = [&p](const Param& param) {
    std::memcpy(p, param.text.data(), param.text.size());
    p += param.size;
  };
  Put(p, "\x1b[");
  if (attr_ < 0) {
    Put(p, blink ? "0;5;" : "0;");
    put(foreground_[fg]);
    Put(p, ';');
    put(background_[bg]);
  } else {
    const char* start = p;
    if (blink != ((attr_ & 0x80) != 0)) Put(p, blink ? "5" : "25");
    if (fg != (attr_ & 0x0F)) {
      if (p != start) Put(p, ';');
      put(foreground_[fg]);
    }
    if (bg != ((attr_ >> 4) & 0x07)) {
      if (p != start) Put(p, ';');
      put(background_[bg]);
    }
  }
  Put(p, 'm');
  attr_ = attr;
  return p;
}

char* AnsiWriter::HideCursor(char* p) {
  if (visible_ != 0) {
    Put(p, "\x1b[?25l");
    visible_ = 0;
  }
  return p;
}

static_assert(sizeof(Cell) == 2 &&
                  std::has_unique_object_representations_v<Cell>,
              "rows of cells compare with memcmp");

namespace {

// Whether the eight cells from `col` are printable ASCII in `attr` and,
// with `erase`, not all blanks.
inline bool PlainChunk(const Row& row, int col, int attr, bool erase) {
  const Lanes v = LoadLanes(row, col);
  const Lanes ch = v & 0xFF;
  const LaneMask plain =
      ((v >> 8) == static_cast<uint16_t>(attr)) & (ch - 0x20 < 0x7F - 0x20);
  return AllLanes(plain) && !(erase && AllLanes(ch == ' '));
}

// The eight characters of `ch`'s lanes, a byte each.
inline void PutChars(char*& p, Lanes ch) {
  using Chars = uint8_t __attribute__((vector_size(kLanes)));
  const Chars chars = __builtin_convertvector(ch, Chars);
  std::memcpy(p, &chars, kLanes);
  p += kLanes;
}

// Copies printable cells in the colour `attr` in force from `c` of the run
// that ends at `end`: eight at a time (or sixteen), unless all eight are
// blanks that may go out as an erase (with `erase`; eight cells with a
// character among them hold no run of blanks worth erasing but one at the
// end of the run, which the next round finds); fewer than eight at the end
// of the run unless they end in at least five blanks, worth erasing. Moves
// `p` and `c` past them; false when it copied none.
#if defined(__SSE2__)
// Sixteen cells as masks, cell `col` + i as bit i: those printable ASCII in
// the colour `attr` (0 to 255), those blank; and their characters.
struct Cells16 {
  unsigned plain;
  unsigned blank;
  __m128i chars;
};

inline Cells16 LoadCells16(const Row& row, int col, int attr) {
  const auto* at = reinterpret_cast<const __m128i_u*>(&row[col]);
  const __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1);
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i chars =
      _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
  const __m128i colours =
      _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  // Bytes of 0x80 and more are negative here: not printable.
  const __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8(0x1F)),
                    _mm_cmplt_epi8(chars, _mm_set1_epi8(0x7F)));
  const __m128i plain = _mm_and_si128(
      printable,
      _mm_cmpeq_epi8(colours, _mm_set1_epi8(static_cast<char>(attr))));
  return {static_cast<unsigned>(_mm_movemask_epi8(plain)),
          static_cast<unsigned>(
              _mm_movemask_epi8(_mm_cmpeq_epi8(chars, _mm_set1_epi8(' ')))),
          chars};
}
#endif

inline bool CopyPlain(char*& p, const Row& row, int& c, int end, int attr,
                      bool erase) {
  const int left = end - c;
#if defined(__SSE2__)
  // The same, sixteen cells at a time where they lie on the row.
  if (c + 16 <= kCols && attr >= 0) {
    const Cells16 cells = LoadCells16(row, c, attr);
    int taken = left;
    if (left >= kLanes) {
      auto copied = [&](unsigned shift) {
        return ((cells.plain >> shift) & 0xFF) == 0xFF &&
               !(erase && ((cells.blank >> shift) & 0xFF) == 0xFF);
      };
      if (!copied(0)) return false;
      taken = left >= 2 * kLanes && copied(kLanes) ? 2 * kLanes : kLanes;
    } else {
      const unsigned want = (1u << left) - 1;
      const unsigned last5 = left >= 5 ? 0x1Fu << (left - 5) : 0;
      if ((cells.plain & want) != want ||
          (erase && last5 != 0 && (cells.blank & last5) == last5)) {
        return false;
      }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i_u*>(p), cells.chars);
    p += taken;
    c += taken;
    return true;
  }
#endif
  if (left >= kLanes) {
    if (!PlainChunk(row, c, attr, erase)) return false;
    PutChars(p, LoadLanes(row, c) & 0xFF);
    c += kLanes;
    if (left >= 2 * kLanes && PlainChunk(row, c, attr, erase)) {
      PutChars(p, LoadLanes(row, c) & 0xFF);
      c += kLanes;
    }
    return true;
  }
  if (c + kLanes > kCols) return false;
  const Lanes v = LoadLanes(row, c);
  const Lanes ch = v & 0xFF;
  const unsigned want = (1u << left) - 1;
  const unsigned plain = LaneBits(((v >> 8) == static_cast<uint16_t>(attr)) &
                                  (ch - 0x20 < 0x7F - 0x20)) &
                         want;
  // The last five cells, where a run of blanks worth erasing would be.
  const unsigned last5 = left >= 5 ? 0x1Fu << (left - 5) : 0;
  const bool erasable =
      erase && last5 != 0 && (LaneBits(ch == ' ') & last5) == last5;
  if (plain != want || erasable) return false;
  PutChars(p, ch);
  p -= kLanes - left;
  c = end;
  return true;
}

int Digits(int v) { return v >= 10 ? 2 : 1; }

// "CSI v final" for a v of 1 to 99.
void PutCsi(char*& p, int v, char final_byte) {
  Put(p, "\x1b[");
  PutNumber(p, v);
  Put(p, final_byte);
}

// The cells from `c` (before `end`) that are the same blank in the same
// colour as cell `c`.
inline int BlankRun(const Row& row, int c, int end) {
  uint16_t first;
  std::memcpy(&first, &row[c], sizeof first);
  int k = 1;
  while (c + k + kLanes <= end) {
    const unsigned same = LaneBits(LoadLanes(row, c + k) == first);
    if (same != (1u << kLanes) - 1) return k + std::countr_one(same);
    k += kLanes;
  }
  while (c + k < end && row[c + k].ch == row[c].ch &&
         row[c + k].attr == row[c].attr) {
    ++k;
  }
  return k;
}

// A region to scroll and what it saves over drawing its rows.
struct ScrollPlan {
  int top = 0, bottom = 0, shift = 0;
  int saving = kMinScrollSaving;
};

// What moving rows by `shift` could save at most, before the regions are
// tried: every row's gain where it gains, and the n rows left blank at best
// the ones whose drawing costs least over that gain (rows without changes
// cost a whole row to draw blank). Fills `cost` for the changed rows (cells
// of new row r that differ from old row r + shift, a whole row when that is
// off the screen); nothing when no row costs less moved than drawn.
std::optional<int> UpperSaving(const Grid& grid, const Grid& old,
                               const std::array<int, kRows>& differing,
                               int shift, std::array<int, kRows>& cost) {
  const int n = shift > 0 ? shift : -shift;
  bool any = false;
  int gains = 0;
  std::array<int, kRows> blank_loss;
  for (int r = 0; r < kRows; ++r) {
    if (differing[r] == 0) {
      blank_loss[r] = -kCols;
      continue;
    }
    const int from = r + shift;
    cost[r] =
        from < 0 || from >= kRows ? kCols : CellsDiffering(grid[r], old[from]);
    any = any || cost[r] + kMinScrollSaving < differing[r];
    const int gain = std::max(0, differing[r] - cost[r]);
    gains += gain;
    blank_loss[r] = differing[r] - kCols - gain;
  }
  if (!any) return std::nullopt;
  int window = 0;
  for (int r = 0; r < n; ++r) window += blank_loss[r];
  int best_window = window;
  for (int r = n; r < kRows; ++r) {
    window += blank_loss[r] - blank_loss[r - n];
    best_window = std::max(best_window, window);
  }
  return gains + best_window - kScrollBytes;
}

// The best region for `shift`, into `best` when it saves more. Region
// top..bottom: scrolled up (shift > 0), rows top..bottom - n take the old
// rows n below and rows bottom - n + 1..bottom are left blank; scrolled
// down, rows top + n..bottom take the old rows n above. Its saving is
// plain[bottom + 1] - plain[top] less the moved rows' cells and `fixed`: for
// each bottom the best top is the one with the least plain[top] -
// moved[first row moved], a running minimum over the tops that fit. Of
// equal savings the first in the order of (top, bottom) wins.
void BestRegion(const Grid& grid, const Grid& old,
                const std::array<int, kRows>& differing,
                const std::array<int, kRows + 1>& plain, int shift,
                std::array<int, kRows>& cost, ScrollPlan& best) {
  const int n = shift > 0 ? shift : -shift;
  std::array<int, kRows + 1> moved;  // prefix sums of the costs
  moved[0] = 0;
  for (int r = 0; r < kRows; ++r) {
    if (differing[r] == 0) {
      const int from = r + shift;
      cost[r] = from < 0 || from >= kRows ? kCols
                                          : CellsDiffering(grid[r], old[from]);
    }
    moved[r + 1] = moved[r] + cost[r];
  }
  const int fixed = n * kCols + kScrollBytes;
  int least = 0, least_top = -1;
  for (int bottom = n; bottom < kRows; ++bottom) {
    const int top = bottom - n;  // the one more top that fits
    const int from_top = plain[top] - moved[shift > 0 ? top : top + n];
    if (least_top < 0 || from_top < least) {
      least = from_top;
      least_top = top;
    }
    const int to_bottom =
        plain[bottom + 1] - moved[shift > 0 ? bottom - n + 1 : bottom + 1];
    const int saving = to_bottom - least - fixed;
    if (saving > best.saving || (saving == best.saving && best.shift == shift &&
                                 least_top < best.top)) {
      best = {least_top, bottom, shift, saving};
    }
  }
}

}  // namespace

char* AnsiWriter::Scroll(char* p, const Grid& grid,
                         std::array<int, kRows>& differing,
                         std::array<uint64_t, kRows>& hash,
                         std::array<bool, kRows>& hashed) {
  const Grid& old = *shown_;
  // The shifts worth costing: those that bring the characters of some
  // changed row back unchanged (a scrolled list moves most of its rows so,
  // the bar perhaps in other colours; a new page none). Only rows whose
  // characters hash alike are compared.
  std::array<bool, 2 * kMaxScroll + 1> plausible{};
  bool any = false;
  // The hashes of the rows shown, kMaxScroll on from the first.
  std::array<uint64_t, kRows + 2 * kMaxScroll> old_hash;
  bool old_hashed = false;
  for (int r = 0; r < kRows; ++r) {
    if (differing[r] <= kMinScrollSaving) continue;
    if (!old_hashed) {
      for (int k = 0; k < kRows; ++k) old_hash[kMaxScroll + k] = ShownHash(k);
      old_hashed = true;
    }
    hash[r] = CharacterHash(grid[r]);
    hashed[r] = true;
    const int lowest = std::max(-kMaxScroll, -r);
    const int highest = std::min(kMaxScroll, kRows - 1 - r);
    for (int shift = lowest; shift <= highest; ++shift) {
      if (old_hash[kMaxScroll + r + shift] != hash[r] || shift == 0 ||
          plausible[shift + kMaxScroll] ||
          !SameCharacters(grid[r], old[r + shift])) {
        continue;
      }
      plausible[shift + kMaxScroll] = any = true;
    }
  }
  if (!any) return p;

  std::array<int, kRows + 1> plain;  // prefix sums of the plain diff
  plain[0] = 0;
  for (int r = 0; r < kRows; ++r) plain[r + 1] = plain[r] + differing[r];
  ScrollPlan best;
  for (int shift = -kMaxScroll; shift <= kMaxScroll; ++shift) {
    if (!plausible[shift + kMaxScroll]) continue;
    std::array<int, kRows> cost;  // the unchanged rows costed last
    const std::optional<int> most =
        UpperSaving(grid, old, differing, shift, cost);
    if (!most || *most <= best.saving) continue;
    BestRegion(grid, old, differing, plain, shift, cost, best);
  }
  if (best.shift == 0) return p;
  p = SendScroll(p, best.top, best.bottom, best.shift);
  // The region's rows are compared afresh.
  for (int r = best.top; r <= best.bottom; ++r) differing[r] = -1;
  return p;
}

uint64_t AnsiWriter::ShownHash(int r) {
  if (!shown_hashed_[r]) {
    shown_hash_[r] = CharacterHash((*shown_)[r]);
    shown_hashed_[r] = true;
  }
  return shown_hash_[r];
}

char* AnsiWriter::SendScroll(char* p, int top, int bottom, int shift) {
  const int n = shift > 0 ? shift : -shift;
  p = HideCursor(p);
  // The region's top and bottom rows; delete (insert) n lines at its top.
  Put(p, "\x1b[");
  PutNumber(p, top + 1);
  Put(p, ';');
  PutNumber(p, bottom + 1);
  Put(p, 'r');
  Put(p, "\x1b[");
  PutNumber(p, top + 1);
  Put(p, ";1H\x1b[");
  if (n > 1) PutNumber(p, n);
  Put(p, shift > 0 ? 'M' : 'L');
  Put(p, "\x1b[r");  // the whole screen again; the cursor goes home
  row_ = col_ = 0;

  Grid& shown = *shown_;
  auto move = [&](int to, int from) {
    shown[to] = shown[from];
    unknown_[to] = unknown_[from];
    shown_hash_[to] = shown_hash_[from];
    shown_hashed_[to] = shown_hashed_[from];
  };
  auto leave = [&](int r) {
    unknown_[r] = true;
    shown_hashed_[r] = false;
  };
  if (shift > 0) {
    for (int r = top; r <= bottom - n; ++r) move(r, r + n);
    for (int r = bottom - n + 1; r <= bottom; ++r) leave(r);
  } else {
    for (int r = bottom; r >= top + n; --r) move(r, r - n);
    for (int r = top; r < top + n; ++r) leave(r);
  }
  return p;
}

char* AnsiWriter::PutGlyph(char* p, uint8_t ch) {
  if (traits_.utf8) {
    if (ch >= 0x20 && ch < 0x7F) {
      *p++ = static_cast<char>(ch);
    } else {
      Put(p, Cp437ToUtf8(ch));
    }
    return p;
  }
  // The DEC set differs from ASCII only from 0x5F on: the characters below
  // go out in either set.
  const NarrowGlyph g = Cp437ToNarrow(ch);
  const int want = g.line ? 1 : g.ch >= 0x5F ? 0 : charset_;
  if (want != charset_ || want < 0) {
    const int set = want < 0 ? 0 : want;
    Put(p, set == 1 ? "\x1b(0" : "\x1b(B");
    charset_ = set;
  }
  *p++ = g.ch;
  return p;
}

char* AnsiWriter::DrawRun(char* p, const Grid& grid, int r, int c, int end) {
  const Row& row = grid[r];
  p = HideCursor(p);
  p = MoveTo(p, r, c);
  int at = c;  // where the terminal's cursor is after what was written
  while (c < end) {
    if ((traits_.utf8 || charset_ == 0) &&
        CopyPlain(p, row, c, end, attr_, traits_.erase)) {
      at = c;
      continue;
    }
    const Cell cell = row[c];
    if (cell.ch == ' ' && traits_.erase &&
        (c + 1 == end ||
         (row[c + 1].ch == ' ' && row[c + 1].attr == cell.attr))) {
      // Blanks in one colour: an erase (ECH leaves the cursor where it is,
      // so one more in the middle of the run moves it on) when that is
      // shorter than the blanks, else the blanks themselves.
      int k = BlankRun(row, c, end);
      if (k == 10 && c + k < end) {
        // One blank, then an erase and a move of one digit each: a byte
        // less than those of two digits.
        p = SetAttr(p, cell.attr);
        *p++ = ' ';
        ++c;
        k = 9;
      }
      const int erase = 3 + Digits(k) + (c + k < end ? 3 + Digits(k) : 0);
      p = SetAttr(p, cell.attr);
      if (erase < k) {
        PutCsi(p, k, 'X');
        if (c + k < end) PutCsi(p, k, 'C');
        at = c + k < end ? c + k : c;
      } else {
        std::memset(p, ' ', static_cast<size_t>(k));
        p += k;
        at = c + k;
      }
      c += k;
      continue;
    }
    p = SetAttr(p, cell.attr);
    if (traits_.utf8 && cell.ch >= 0x20 && cell.ch < 0x7F) {
      *p++ = static_cast<char>(cell.ch);
    } else {
      p = PutGlyph(p, cell.ch);
    }
    ++c;
    at = c;
  }
  col_ = at;
  // After the last column the terminal waits to wrap: the next output must
  // place the cursor itself.
  if (at == kCols) row_ = col_ = -1;
  return p;
}

const std::string& AnsiWriter::Update(const Grid& grid, const Cursor& cursor) {
  out_.clear();
  // Polling loops flush an unchanged screen after every line they work on:
  // that costs one comparison, not a diff.
  if (shown_.has_value() && cursor == last_cursor_ &&
      std::memcmp(shown_->data(), grid.data(), sizeof(Grid)) == 0) {
    return out_;
  }
  char* const start = buffer_.data();
  char* p = start;
  const bool repaint = !shown_.has_value();
  // The cells of each row that differ from what is shown, and how many;
  // -1 when not known.
  std::array<CellBits, kRows> changed;
  std::array<int, kRows> differing;
  // The hashes of the characters of the rows drawn, where Scroll made them.
  std::array<uint64_t, kRows> hash{};
  std::array<bool, kRows> hashed{};
  if (repaint) {
    // Default colours first, so the cleared area outside the 80 x 25 of a
    // larger terminal keeps the terminal's own background.
    Put(p, "\x1b[0m\x1b[H\x1b[2J");
    attr_ = -1;
    row_ = col_ = 0;
    unknown_.fill(false);
  } else {
    for (int r = 0; r < kRows; ++r) {
      changed[r] = Differing(grid[r], (*shown_)[r]);
      differing[r] = changed[r].Any() ? Count(changed[r]) : 0;
    }
    if (traits_.scroll_region) p = Scroll(p, grid, differing, hash, hashed);
  }
  for (int r = 0; r < kRows; ++r) {
    const bool whole = repaint || unknown_[r];
    if (!whole && differing[r] == 0) continue;
    const CellBits bits = whole              ? CellBits::All()
                          : differing[r] < 0 ? Differing(grid[r], (*shown_)[r])
                                             : changed[r];
    if (!bits.Any()) continue;
    const CellBits ends = RunEnds(bits);
    for (int c = bits.NextFrom(0); c < kCols; c = bits.NextFrom(c)) {
      // A run of changed cells, bridging short unchanged gaps.
      const int end = ends.NextFrom(c + 1);
      p = DrawRun(p, grid, r, c, end);
      c = end;
    }
    if (!repaint) {
      (*shown_)[r] = grid[r];
      shown_hash_[r] = hash[r];
      shown_hashed_[r] = hashed[r];
    }
  }
  // The rows not drawn are as shown already.
  if (repaint) {
    shown_ = grid;
    shown_hashed_.fill(false);
  }
  unknown_.fill(false);

  if (cursor.visible) {
    int shape = cursor.insert ? 1 : 0;
    if (shape != shape_) {
      if (traits_.linux_console) {
        Put(p, shape ? "\x1b[?6c" : "\x1b[?2c");
      } else {
        Put(p, shape ? "\x1b[2 q" : "\x1b[4 q");
      }
      shape_ = shape;
    }
    p = MoveTo(p, std::clamp(cursor.row, 1, kRows) - 1,
               std::clamp(cursor.col, 1, kCols) - 1);
    if (visible_ != 1) {
      Put(p, "\x1b[?25h");
      visible_ = 1;
    }
  } else if (visible_ != 0) {
    Put(p, "\x1b[?25l");
    visible_ = 0;
  }
  last_cursor_ = cursor;
  out_.assign(start, static_cast<std::size_t>(p - start));
  return out_;
}

}  // namespace lintel::screen
