// The benchmark's door catalogue: a deterministic stream of doors in which
// door i is a pure function of (seed, i), so both stores can be filled with
// the same data without holding it in memory, and a child process can draw
// the same browsing workload.
//
// Names are unique across letter case (each ends in a code that is unique per
// index); authors come from 20,000 distinct ones with a skew towards the first,
// some spelled in another case; memos are random words, a quarter blank. All
// text is letters, digits, blanks and ". - / $ #": no character between 'Z'
// and 'a', so folding a-z to A-Z and folding A-Z to a-z give the same order.
#ifndef LINTEL_BENCH_CATALOGUE_H_
#define LINTEL_BENCH_CATALOGUE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lintel::bench {

inline constexpr int kRecordBytes = 137;
inline constexpr int kMemoBytes = 320;
inline constexpr int kPageRows = 17;
inline constexpr int kDistinctAuthors = 20000;

// A field of the 137-byte record.
struct Field {
  int offset;
  int width;
};
inline constexpr Field kName{0, 30};
inline constexpr Field kVer{30, 8};
inline constexpr Field kDate{38, 8};
inline constexpr Field kAuthor{46, 25};
inline constexpr Field kRegnum{71, 20};
inline constexpr Field kCost{91, 4};
inline constexpr Field kBbs{95, 30};
inline constexpr Field kPhone{125, 12};
inline constexpr std::array<Field, 8> kFields{kName,   kVer,  kDate, kAuthor,
                                              kRegnum, kCost, kBbs,  kPhone};

using Record = std::array<char, kRecordBytes>;
using Memo = std::array<char, kMemoBytes>;

struct Door {
  Record record;
  Memo memo;
};

// The field's bytes, blank-padded as stored.
std::string_view FieldOf(const Record& record, Field field);
// The field without its trailing blanks.
std::string_view Trimmed(std::string_view text);
// Copies `text` into the field, cut to its width and blank-filled.
void SetField(Record& record, Field field, std::string_view text);
// a-z to A-Z, nothing else changed: the stores' key folding.
std::string Folded(std::string_view text);

// splitmix64: small, fast and good enough for test data.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, n).
  uint32_t Below(uint32_t n);
  double Unit();

 private:
  uint64_t state_;
};

class Catalogue {
 public:
  explicit Catalogue(uint64_t seed) : seed_(seed) {}

  // Door number `index` (0-based). Indices below 36^5 give unique names.
  Door Make(uint64_t index) const;

  // A typed locate text for workload step `index` over a catalogue of
  // `doors` doors: the first two to eight characters of a random door's
  // name, in a random letter case.
  std::string Prefix(uint64_t index, uint64_t doors) const;
  // A random door number below `doors` for workload step `index`.
  uint64_t Pick(uint64_t index, uint64_t doors) const;

 private:
  uint64_t seed_;
};

}  // namespace lintel::bench

#endif  // LINTEL_BENCH_CATALOGUE_H_
