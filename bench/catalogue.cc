/*
 * Builds made-up doors for the benchmark from word lists and a small random generator, giving the
 * same door for the same seed and index. Make seeds a fresh generator for a door and draws its
 * fields in a fixed order, so adding, removing or moving a draw changes the fields drawn after it.
 * Prefix and Pick seed generators of their own to choose the door a workload step asks for, and
 * Prefix rebuilds that door through Make to read its name. Only the seed is kept between calls.
 */
#include "bench/catalogue.h"

#include <algorithm>
#include <cstdio>

namespace lintel::bench {
namespace {

// "Lord" is listed twice, so it is drawn twice as often as a word listed once. Draws are indices
// into this table, so reordering or resizing it changes the catalogue.
constexpr std::string_view kWords[] = {
    "Acid",     "Adventure", "Alien",    "Arena",  "Assault", "Atomic",
    "Bank",     "Barbarian", "Baron",    "Battle", "Beast",   "Black",
    "Blitz",    "Blood",     "Board",    "Bounty", "Bridge",  "Castle",
    "Chess",    "Chrome",    "City",     "Clan",   "Cosmic",  "Crypt",
    "Crystal",  "Cyber",     "Dark",     "Death",  "Desert",  "Dragon",
    "Dream",    "Dungeon",   "Dust",     "Earth",  "Echo",    "Empire",
    "Express",  "Falcon",    "Fantasy",  "Fire",   "Fleet",   "Forest",
    "Fortress", "Frontier",  "Galactic", "Galaxy", "Game",    "Ghost",
    "Giant",    "Glory",     "Gold",     "Grand",  "Gravity", "Guild",
    "Hack",     "Hammer",    "Haunted",  "Hero",   "Horizon", "Hunter",
    "Ice",      "Empress",   "Iron",     "Island", "Jade",    "Jungle",
    "Kingdom",  "Knight",    "Land",     "Laser",  "Legend",  "Lord",
    "Lost",     "Lunar",     "Magic",    "Mail",   "Master",  "Maze",
    "Mega",     "Mercenary", "Metal",    "Mine",   "Monster", "Moon",
    "Mystic",   "Net",       "Night",    "Ninja",  "Nova",    "Ocean",
    "Omega",    "Orbit",     "Outpost",  "Pirate", "Planet",  "Poker",
    "Power",    "Quest",     "Raider",   "Realm",  "Rebel",   "Red",
    "Robot",    "Rogue",     "Royal",    "Saga",   "Samurai", "Sea",
    "Shadow",   "Silver",    "Sky",      "Slots",  "Solar",   "Space",
    "Star",     "Steel",     "Storm",    "Sword",  "Tank",    "Temple",
    "Thunder",  "Time",      "Titan",    "Tower",  "Trade",   "Trivia",
    "Usurper",  "Vampire",   "Venture",  "Viking", "Void",    "War",
    "Warp",     "Wasteland", "Wizard",   "World",  "Wyrm",    "Xeno",
    "Yukon",    "Zero",      "Zombie",   "Zone",   "Lord",    "Quiz",
};
constexpr std::string_view kFirst[] = {
    "Aaron",  "Adam",   "Alan",   "Albert",  "Alex",   "Amy",   "Andrew",
    "Angela", "Anne",   "Arthur", "Barbara", "Ben",    "Bill",  "Bob",
    "Brad",   "Brenda", "Brian",  "Bruce",   "Carl",   "Carol", "Chris",
    "Chuck",  "Craig",  "Dale",   "Dan",     "Dave",   "Dean",  "Debbie",
    "Dennis", "Diane",  "Don",    "Doug",    "Ed",     "Eric",  "Frank",
    "Fred",   "Gary",   "Gene",   "George",  "Greg",   "Hank",  "Harold",
    "Helen",  "Jack",   "James",  "Jane",    "Jeff",   "Jerry", "Jim",
    "Joe",    "John",   "Judy",   "Karen",   "Keith",  "Ken",   "Kevin",
    "Larry",  "Linda",  "Lisa",   "Mark",    "Martin", "Mary",  "Matt",
    "Mike",   "Nancy",  "Neil",   "Nick",    "Pam",    "Pat",   "Paul",
    "Pete",   "Phil",   "Ralph",  "Randy",   "Ray",    "Rich",  "Rick",
    "Rob",    "Roger",  "Ron",    "Russ",    "Sam",    "Sandy", "Scott",
    "Sharon", "Steve",  "Sue",    "Ted",     "Terry",  "Tim",   "Todd",
    "Tom",    "Tony",   "Vince",  "Walt",    "Wayne",  "Will",  "Xavier",
    "Yvonne", "Zack",
};
constexpr std::string_view kLast[] = {
    "Abbott",   "Adams",     "Allen",    "Anderson",  "Archer",   "Bailey",
    "Baker",    "Barnes",    "Bell",     "Bennett",   "Black",    "Blake",
    "Boyd",     "Brooks",    "Brown",    "Bryant",    "Burke",    "Burns",
    "Butler",   "Campbell",  "Carter",   "Chapman",   "Clark",    "Cole",
    "Collins",  "Cook",      "Cooper",   "Cox",       "Crawford", "Cruz",
    "Curtis",   "Davis",     "Dean",     "Diaz",      "Dixon",    "Duncan",
    "Dunn",     "Edwards",   "Elliott",  "Ellis",     "Evans",    "Ferguson",
    "Fisher",   "Fleming",   "Ford",     "Foster",    "Fox",      "Freeman",
    "Garcia",   "Gardner",   "Gibson",   "Gordon",    "Graham",   "Grant",
    "Gray",     "Green",     "Griffin",  "Hall",      "Hamilton", "Harper",
    "Harris",   "Hart",      "Hayes",    "Henderson", "Hill",     "Holmes",
    "Howard",   "Hudson",    "Hughes",   "Hunt",      "Jackson",  "James",
    "Jenkins",  "Johnson",   "Jones",    "Jordan",    "Kelly",    "Kennedy",
    "King",     "Knight",    "Lane",     "Lawrence",  "Lee",      "Lewis",
    "Long",     "Lopez",     "Marshall", "Martin",    "Mason",    "Miller",
    "Mills",    "Mitchell",  "Moore",    "Morgan",    "Morris",   "Murphy",
    "Murray",   "Myers",     "Nelson",   "Nichols",   "Olson",    "Owens",
    "Palmer",   "Parker",    "Perry",    "Peters",    "Phillips", "Porter",
    "Powell",   "Price",     "Quinn",    "Ramirez",   "Reed",     "Reid",
    "Reyes",    "Rice",      "Richards", "Riley",     "Roberts",  "Robinson",
    "Rogers",   "Ross",      "Russell",  "Ryan",      "Sanders",  "Scott",
    "Shaw",     "Simmons",   "Simpson",  "Smith",     "Snyder",   "Spencer",
    "Stevens",  "Stewart",   "Stone",    "Sullivan",  "Taylor",   "Thomas",
    "Thompson", "Tucker",    "Turner",   "Vaughn",    "Wagner",   "Walker",
    "Wallace",  "Ward",      "Warren",   "Watson",    "Webb",     "Wells",
    "West",     "White",     "Williams", "Wilson",    "Wood",     "Wright",
    "Young",    "Zimmerman", "Barker",   "Bishop",    "Bowman",   "Carr",
    "Chambers", "Day",       "Douglas",  "Fields",    "Fuller",   "Hansen",
    "Hawkins",  "Hicks",     "Hopkins",  "Jacobs",    "Keller",   "Lambert",
    "Lynch",    "Mann",      "Matthews", "Meyer",     "Newman",   "Norris",
    "Oliver",   "Pearson",   "Pierce",   "Rhodes",    "Romero",   "Sharp",
    "Stanley",  "Swanson",   "Terry",    "Tyler",     "Wade",     "Walsh",
    "Watts",    "Weaver",    "Whitaker", "Yates",     "Nash",     "Osborne",
    "Pratt",    "Quincy",
};
// 100 first names times 200 last names is exactly 20,000. Make splits an author number into an
// index for each list, so a shorter list would let it read past the end of kLast.
static_assert(std::size(kFirst) * std::size(kLast) >= kDistinctAuthors);

// 60,466,176 values: what five base-36 digits can hold.
constexpr uint64_t kCodeSpace = 36ull * 36 * 36 * 36 * 36;

// A bijection of [0, 36^5): consecutive doors get codes far apart, so adding
// in index order is not adding in name order.
uint64_t Scramble(uint64_t index) {
  // The multiplier shares no factor with 36, so no two indices below 36^5 get the same code; from
  // 36^5 on the codes repeat. Below that limit the product stays near 10^15 and cannot overflow.
  // Index 0 gives 1234567 and index 1 gives 18012186.
  return (index * 16777619ull + 1234567ull) % kCodeSpace;
}

// Plain ASCII ranges, so the result does not depend on the locale and other bytes pass through
// unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Title (as listed), upper or lower case, mostly title.
std::string InCase(std::string_view word, uint32_t style) {
  std::string out(word);
  if (style == 1) std::transform(out.begin(), out.end(), out.begin(), Upper);
  if (style == 2) std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

uint32_t CaseStyle(Rng& rng) {
  // Of the ten values, 0-6 keep the listed case, 7 and 8 give upper case and 9 gives lower case.
  uint32_t r = rng.Below(10);
  return r < 7 ? 0 : r < 9 ? 1 : 2;
}

// `pattern` with every 'd' replaced by a random digit.
std::string Digits(Rng& rng, std::string_view pattern) {
  std::string out(pattern);
  for (char& c : out) {
    // One draw for each 'd', from left to right; other characters, the 'X' of a registration
    // number among them, stay and use no draw.
    if (c == 'd') c = char('0' + rng.Below(10));
  }
  return out;
}

}  // namespace

std::string_view FieldOf(const Record& record, Field field) {
  // A view into the record, valid only as long as the record is, and not null-terminated.
  return std::string_view(record.data() + field.offset, field.width);
}

std::string_view Trimmed(std::string_view text) {
  // Only blanks at the end go; leading and inner ones stay. An all-blank text gives an empty view.
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

void SetField(Record& record, Field field, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), field.width);
  // The whole field is blanked first so that a shorter text leaves nothing of the old value
  // behind. For the same reason `text` must not point into this field.
  std::fill_n(record.begin() + field.offset, field.width, ' ');
  std::copy_n(text.begin(), n, record.begin() + field.offset);
}

std::string Folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

uint64_t Rng::Next() {
  // The state moves by a fixed odd step and only the output is mixed, so a seed fixes the whole
  // sequence.
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Scales the top 32 bits by n instead of taking a remainder: a top half of 0x80000000 with n = 10
// gives 5. An n of 0 gives 0. It uses one Next whatever n is.
uint32_t Rng::Below(uint32_t n) { return uint32_t((Next() >> 32) * n >> 32); }

// The top 53 bits, as many as a double holds exactly, scaled into [0, 1); 1.0 is never returned.
double Rng::Unit() { return double(Next() >> 11) * 0x1.0p-53; }

Door Catalogue::Make(uint64_t index) const {
  // The multiplier is odd, so different indices start from different states, and a door can be
  // made without making those before it.
  Rng rng(seed_ ^ (index * 0xd1b54a32d192ed03ull));
  Door door;
  door.record.fill(' ');
  door.memo.fill(' ');

  // Name: one to three words, at most 24 characters, then the unique code.
  std::string name;
  int words = 1 + int(rng.Below(3));
  uint32_t style = CaseStyle(rng);
  for (int w = 0; w < words; ++w) {
    std::string word = InCase(kWords[rng.Below(std::size(kWords))], style);
    // A word that would pass 24 characters ends the name: "Barbarian Adventure" has 19, and a
    // nine-letter third word would make 29.
    if (!name.empty() && name.size() + 1 + word.size() > 24) break;
    if (!name.empty()) name += ' ';
    name += word.substr(0, 24);
  }
  uint64_t code = Scramble(index);
  name += ' ';
  // Base-36 digits, highest first: code 1234567 has the digits 0, 26, 16, 21, 19 and becomes
  // "0QGLJ".
  for (int i = 4; i >= 0; --i) {
    uint64_t d = code;
    for (int j = 0; j < i; ++j) d /= 36;
    d %= 36;
    name += char(d < 10 ? '0' + d : 'A' + d - 10);
  }
  // 24 characters, a blank and five digits make 30, the field's width, so the code is never cut
  // off and names stay unique.
  SetField(door.record, kName, name);

  // Each draw in its own statement: argument order is unspecified, and the
  // catalogue must not depend on the compiler.
  char text[64];
  uint32_t major = rng.Below(10);
  uint32_t minor = rng.Below(100);
  // The second draw happens only when there is a letter. Otherwise the blank placed here is
  // trimmed off below.
  char letter = rng.Below(2) ? char('a' + rng.Below(6)) : ' ';
  std::snprintf(text, sizeof text, "v%u.%u%c", major, minor, letter);
  SetField(door.record, kVer, Trimmed(text));
  uint32_t month = 1 + rng.Below(12);
  // Stopping at 28 keeps the day valid in every month.
  uint32_t day = 1 + rng.Below(28);
  uint32_t year = 88 + rng.Below(10);
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", month, day, year);
  SetField(door.record, kDate, text);

  // Skewed: the first authors write many doors, the last few.
  uint32_t author = uint32_t(kDistinctAuthors * rng.Unit() * rng.Unit());
  std::string who(kFirst[author % std::size(kFirst)]);
  who += ' ';
  who += kLast[author / std::size(kFirst)];
  uint32_t r = rng.Below(20);
  // Two in twenty are upper case and one in twenty lower case, so one author can appear under
  // spellings that match only after folding.
  SetField(door.record, kAuthor, InCase(who, r < 2 ? 1 : r < 3 ? 2 : 0));

  if (rng.Below(10) >= 3) {
    SetField(door.record, kRegnum, Digits(rng, "#dddd-dddddd-X"));
  }
  // A quarter of the doors keep the blank cost from the fill above.
  if (rng.Below(4) != 0) SetField(door.record, kCost, Digits(rng, "dd"));
  std::string bbs(kWords[rng.Below(std::size(kWords))]);
  bbs += ' ';
  bbs += kWords[rng.Below(std::size(kWords))];
  bbs += " BBS";
  SetField(door.record, kBbs, bbs);
  SetField(door.record, kPhone, Digits(rng, "ddd-ddd-dddd"));

  if (rng.Below(4) != 0) {
    // A target of 20 to 319 characters. The loop stops at the first word that reaches it, so the
    // text can run past the target.
    size_t length = 20 + rng.Below(kMemoBytes - 20);
    std::string memo;
    while (memo.size() < length) {
      if (!memo.empty()) memo += ' ';
      std::string_view word = kWords[rng.Below(std::size(kWords))];
      // Only a draw of 4 gives style 1, so one word in five is upper case.
      memo += InCase(word, rng.Below(5) / 4);
      if (rng.Below(8) == 0) memo += '.';
    }
    // The last word can carry the text past 320 characters, and the copy below must not write
    // beyond the memo.
    memo.resize(std::min(memo.size(), size_t(kMemoBytes)));
    std::copy(memo.begin(), memo.end(), door.memo.begin());
  }
  return door;
}

std::string Catalogue::Prefix(uint64_t index, uint64_t doors) const {
  // The extra constant differs from Pick's, so the two draw from different streams for the same
  // step.
  Rng rng(seed_ ^ 0x5eedull ^ (index * 0x9e3779b97f4a7c15ull));
  // `doors` is narrowed to 32 bits, so it must be below 2^32.
  uint32_t door = rng.Below(uint32_t(doors));
  // The view points into a temporary door that lives only to the end of this statement, so the
  // name is copied into a string here.
  std::string name(Trimmed(FieldOf(Make(door).record, kName)));
  // Two to eight characters. The cut may fall just after a word, leaving a blank at the end.
  name.resize(std::min<size_t>(name.size(), 2 + rng.Below(7)));
  return InCase(name, rng.Below(3));
}

uint64_t Catalogue::Pick(uint64_t index, uint64_t doors) const {
  Rng rng(seed_ ^ 0xd00eull ^ (index * 0x9e3779b97f4a7c15ull));
  return rng.Below(uint32_t(doors));
}

}  // namespace lintel::bench
