/*
 * Produces the expected bytes of a printed door list, the doors to print, and scripted answers to
 * error boxes. Stream joins headers, detail lines and footers into pages, taking lines such as
 * those Doors::Details makes from the same fixture that is printed. FirstDifference then turns a
 * mismatch into a short message. AnswerBoxes works separately, through a hook on the harness's
 * terminal.
 */
#include "report/testing/report_testing.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace lintel::report {

std::string Padded(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

std::string DetailOf(const program::FixtureDoor& d) {
  return Padded(d.name, 30) + " " + Padded(d.version, 8) + " " +
         Padded(d.date, 8) + " " + Padded(d.regnum, 20);
}

std::string PageHeader() {
  return std::string("\n\n\r") + kHeadingLine + "\r\n\n\r";
}

std::string PageFooter(int page, int lines) {
  char number[16];
  if (page < 1000) {
    std::snprintf(number, sizeof number, "%3d", page);
  } else {
    std::snprintf(number, sizeof number, "***");
  }
  // Blank lines fill the page to 53, so the page number lands on the same row: 50 lines give 3
  // more, a full page none. `lines` must not exceed 53.
  return "\r" + std::string(53 - lines, '\n') + "\n\r" + std::string(105, ' ') +
         "PAGE " + number + "\r\n\r\f\r";
}

std::string Stream(const std::vector<std::string>& details, bool stopped) {
  std::string s = "\r\n\r";  // setup line
  int page = 1, lines = 0;
  s += PageHeader();
  for (const std::string& d : details) {
    // The page breaks only when another line follows: 53 details fill one page, the 54th opens
    // page 2. No details still give a header and footer.
    if (lines == 53) {
      s += PageFooter(page++, lines);
      s += PageHeader();
      lines = 0;
    }
    s += d + "\r\n\r";
    ++lines;
  }
  if (!stopped) s += "\r";
  s += PageFooter(page, lines);
  return s;
}

// All of texts_ is filled before fixture_ is built from it, so its strings no longer move. Door 8
// gets "DOOR 00008", "v8.1" and "REG-56".
Doors::Doors(int n) {
  texts_.reserve(n);
  for (int i = 1; i <= n; ++i) {
    char name[16], ver[16], regnum[24];
    std::snprintf(name, sizeof name, "DOOR %05d", i);
    std::snprintf(ver, sizeof ver, "v%d.%d", i % 10, i % 7);
    std::snprintf(regnum, sizeof regnum, "REG-%d", i * 7);
    texts_.push_back({name, ver, regnum});
  }
  for (const auto& t : texts_) {
    fixture_.push_back({.name = t[0],
                        .author = "SOMEONE",
                        .version = t[1],
                        .date = "01/02/93",
                        .regnum = t[2]});
  }
}

std::vector<std::string> Doors::Details(std::size_t count) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < fixture_.size() && i < count; ++i) {
    out.push_back(DetailOf(fixture_[i]));
  }
  return out;
}

void AnswerBoxes(program::ProgramHarness& h, std::vector<int> keys,
                 std::vector<SeenBox>* seen,
                 std::function<void(std::size_t)> before) {
  // Shared, so that copies of the hook count on together. The hook holds `h` by reference, so the
  // harness must outlive it.
  auto next = std::make_shared<std::size_t>(0);
  h.term.before_look = [&h, keys, seen, before, next] {
    h.clock.Advance(2);
    // A key still pending means this box already has its answer. Once the keys run out, boxes are
    // left unanswered.
    if (h.term.Pending() != 0 || *next >= keys.size() ||
        h.Text(11, 14, 7) != "Action:") {
      return;
    }
    auto row = [&h](int r) {
      std::string text = h.Text(r, 14, 50);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    };
    if (seen != nullptr) seen->push_back({row(9), row(10)});
    if (before) before(*next);
    h.term.Push(static_cast<int16_t>(keys[(*next)++]));
  };
}

// When one stream is a prefix of the other, they differ at the shorter one's length: "ab" against
// "abc" gives "at byte 2 of 2/3: got [] want [c]".
std::string FirstDifference(const std::string& got, const std::string& want) {
  const auto [g, w] =
      std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (g == got.end() && w == want.end()) return "equal";
  const std::size_t at = static_cast<std::size_t>(g - got.begin());
  auto show = [at](const std::string& s) {
    std::string out;
    for (std::size_t i = at; i < s.size() && i < at + 24; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      out += c < 32 ? "\\x" + std::to_string(c) + " " : std::string(1, c);
    }
    return out;
  };
  return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
         "/" + std::to_string(want.size()) + ": got [" + show(got) +
         "] want [" + show(want) + "]";
}

}  // namespace lintel::report
