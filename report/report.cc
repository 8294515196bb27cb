// RPT_D_NAME: the door master list. The listing is a fixed stream of
// sections; each counts the line feeds it holds, and a page takes 53 lines
// of sections between its header and its footer.
#include "report/report.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "report/print_job.h"
#include "screen/picture.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/keys.h"

namespace lintel::report {
namespace {

constexpr int kPageLines = 53;

constexpr std::string_view kSetupLine = "\r\n\r";
constexpr std::string_view kHeading =
    "Door Name                      Ver#     Date     Registration Number";
static_assert(kHeading.size() == 68);
static_assert(kHeading.substr(31, 4) == "Ver#");
static_assert(kHeading.substr(40, 4) == "Date");
static_assert(kHeading.substr(49, 19) == "Registration Number");
constexpr std::string_view kEnd = "\r";

// Detail line: each field at its column, blanks between.
constexpr int kDetailWidth = 69;
constexpr int kVerCol = 31, kDateCol = 40, kRegnumCol = 49;  // 0-based

// Footer: "PAGE" in columns 106 to 109, the page number in 111 to 113.
constexpr int kFooterIndent = 105;

// Row 25 shows how far the report is once it has run this long...
constexpr int32_t kProgressAfter = 50;  // hundredths
// ...and is brought up to date at most this often.
constexpr int32_t kProgressEvery = 25;
// The clock is read at every this many keyboard checks.
constexpr int kClockEvery = 16;

template <std::size_t N>
void Put(std::string& line, int col, const std::array<char, N>& field) {
  line.replace(col, N, field.data(), N);
}

// The page counters and the sections of the listing, into one job.
class Listing {
 public:
  explicit Listing(Program& p) : p_(p), job_(p.scr, *p.printer) {
    start_ = p.scr.ClockTicks();
  }
  // The terminal shows the screen as the report leaves it (a device-error
  // box near the end is gone, row 25 is back).
  ~Listing() {
    HideProgress();
    p_.scr.Flush();
  }

  void Setup() { job_.Send(kSetupLine); }

  void Start() {
    page_ = 0;
    Header();
  }

  // A detail or end section of `lines` lines, after a page break when it
  // does not fit on the page.
  void Section(std::string_view text, int lines) {
    if (lines_ + lines > kPageLines) {
      if (lines_ <= kPageLines) Footer();
      Header();
    }
    job_.Send(text);
    lines_ += lines;
  }

  // The page footer and the end of the job.
  void Close() {
    Footer();
    job_.End();
  }

  // True when the operator pressed Ctrl-Esc; other keys are taken and
  // dropped.
  bool StopAsked() {
    screen::Screen& scr = p_.scr;
    if (++checks_ % kClockEvery == 0) Progress();
    while (scr.KeyWaiting() != 0) {
      scr.WaitKey();
      if (scr.LastKey() == screen::key::kCtrlEsc) return true;
    }
    return false;
  }

 private:
  void Header() {
    page_ = static_cast<int16_t>(page_ + 1);
    text_.assign("\n\n\r");
    text_.append(kHeading);
    text_.append("\r\n\n\r");
    job_.Send(text_);
    lines_ = 0;
  }

  void Footer() {
    const std::size_t filler =
        lines_ <= kPageLines ? static_cast<std::size_t>(kPageLines - lines_)
                             : 0;
    text_.clear();
    text_.push_back('\r');
    text_.append(filler, '\n');
    text_.append("\n\r");
    text_.append(kFooterIndent, ' ');
    text_.append("PAGE ");
    text_.append(screen::Format3Digits(page_));
    text_.append("\r\n\r\f\r");
    job_.Send(text_);
  }

  // Row 25 while the report runs: the page being printed, centred like the
  // opening progress line. What the row held comes back when it ends.
  void Progress() {
    screen::Screen& scr = p_.scr;
    const int32_t now = scr.ClockTicks();
    auto since = [now](int32_t then) {
      return screen::HundredthsSince(then, now);
    };
    if (since(start_) <= kProgressAfter) return;
    if (shown_page_ == page_ ||
        (shown_page_ != 0 && since(shown_at_) < kProgressEvery)) {
      return;
    }
    if (shown_page_ == 0) saved_row_ = scr.Cells()[screen::kRows - 1];
    shown_page_ = page_;
    shown_at_ = now;
    scr.SetColourOverride(7, 0);
    std::string text = "PRINTING PAGE ";
    text.append(std::to_string(page_)).append(" - CTRL-ESC TO STOP");
    scr.Show(screen::kRows, 1, screen::Centre(text, screen::kCols));
    scr.ClearColourOverride();
  }

  void HideProgress() {
    if (shown_page_ == 0) return;
    screen::Screen& scr = p_.scr;
    for (int col = 1; col <= screen::kCols; ++col) {
      const screen::Cell cell = saved_row_[col - 1];
      scr.SetColourOverride((cell.attr & 0x0F) | (cell.attr & 0x80 ? 16 : 0),
                            (cell.attr >> 4) & 0x07);
      scr.Show(screen::kRows, col,
               std::string_view(reinterpret_cast<const char*>(&cell.ch), 1));
    }
    scr.ClearColourOverride();
  }

  Program& p_;
  PrintJob job_;
  std::string text_;
  int16_t page_ = 0;
  int lines_ = 0;

  int checks_ = 0;
  int32_t start_ = 0;
  int16_t shown_page_ = 0;  // 0: row 25 not in use
  int32_t shown_at_ = 0;
  std::array<screen::Cell, screen::kCols> saved_row_{};
};

std::string& DetailText(const store::DoorFile& LN, std::string& line) {
  line.assign(kDetailWidth, ' ');
  Put(line, 0, LN.D_NAME);
  Put(line, kVerCol, LN.D_VER);
  Put(line, kDateCol, LN.D_DATE);
  Put(line, kRegnumCol, LN.D_REGNUM);
  line.append("\r\n\r");
  return line;
}

}  // namespace

void RPT_D_NAME(Program& p) {
  store::DoorFile& LN = p.LN;
  int32_t done = 0;
  const uint32_t saved = LN.Position();
  LN.ClearRecord(-1);

  Listing listing(p);
  listing.Setup();

  // Next door; a read that fails where AtEnd promised a door also ends the
  // listing rather than printing the buffer again.
  auto next_door = [&] {
    if (LN.AtEnd()) {
      done = 1;
      return;
    }
    LN.ReadNext();
    if (LN.ErrorCode() != 0) done = 1;
  };
  // Closes the listing and gives LN its current record back.
  auto finish = [&] {
    listing.Close();
    LN.ReadByPosition(saved);
  };

  LN.SetSequence(LN.BY_D_NAME);
  next_door();
  listing.Start();
  std::string line;
  while (done == 0) {
    listing.Section(DetailText(LN, line), 1);
    if (listing.StopAsked()) return finish();
    next_door();
  }
  listing.Section(kEnd, 0);
  listing.StopAsked();
  finish();
}

}  // namespace lintel::report
