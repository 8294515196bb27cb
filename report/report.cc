// RPT_D_NAME: the door master list. The listing is a fixed stream of
// sections; each counts the line feeds it holds, and a page takes 53 lines
// of sections between its header and its footer.
#include "report/report.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "report/print_job.h"
#include "screen/picture.h"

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

// The page counters and the sections of the listing, into the job.
class Listing {
 public:
  explicit Listing(PrintJob& job) : job_(job) {}

  void Setup() { job_.Send(kSetupLine, {.page = 1, .lines = 0}, false); }

  void Start() {
    page_ = 0;
    pages_ = 0;
    Header();
  }

  // A detail or end section of `lines` lines, after a page break when it
  // does not fit on the page. The listing may be stopped after it.
  void Section(std::string_view text, int lines) {
    if (lines_ + lines > kPageLines) {
      if (lines_ <= kPageLines) Footer();
      Header();
    }
    lines_ += lines;
    job_.Send(text, Here(), true);
  }

  // The page footer and the end of the job.
  void Close() {
    Footer();
    job_.End();
  }

  // Ctrl-Esc: the listing ends where the device is (which may be some
  // lines before the last one sent) with that page's footer; nothing when
  // the listing must start again.
  void Stop() {
    if (job_.Restarting()) return;
    const PrintJob::Place at = job_.Cut(Here());
    pages_ = at.page;
    page_ = static_cast<int16_t>(at.page);
    lines_ = at.lines;
    Close();
  }

 private:
  PrintJob::Place Here() const { return {.page = pages_, .lines = lines_}; }

  void Header() {
    page_ = static_cast<int16_t>(page_ + 1);
    ++pages_;
    lines_ = 0;
    text_.assign("\n\n\r");
    text_.append(kHeading);
    text_.append("\r\n\n\r");
    job_.Send(text_, Here(), false);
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
    job_.Send(text_, Here(), false);
  }

  PrintJob& job_;
  std::string text_;
  int16_t page_ = 0;  // as the footer prints it
  int32_t pages_ = 0;
  int lines_ = 0;
};

// The detail line of the door in LN: the blanks between the fields and the
// line's end stay from one door to the next; only the fields are copied in.
class DetailLine {
 public:
  DetailLine() {
    text_.fill(' ');
    std::memcpy(text_.data() + kDetailWidth, "\r\n\r", 3);
  }
  // The fields the line prints.
  static constexpr store::FieldSet kFields =
      store::FieldsNamed({"D_NAME", "D_VER", "D_DATE", "D_REGNUM"});
  static_assert(std::popcount(kFields) == 4, "each name is a field's");

  std::string_view Of(const store::DoorRecord& door) {
    Put(0, door.D_NAME);
    Put(kVerCol, door.D_VER);
    Put(kDateCol, door.D_DATE);
    Put(kRegnumCol, door.D_REGNUM);
    return {text_.data(), text_.size()};
  }

 private:
  template <std::size_t N>
  void Put(int col, const std::array<char, N>& field) {
    std::memcpy(text_.data() + col, field.data(), N);
  }
  std::array<char, kDetailWidth + 3> text_;
};
// The fields fit with a blank between them and end the line.
static_assert(sizeof(store::DoorRecord::D_NAME) < kVerCol &&
              kVerCol + sizeof(store::DoorRecord::D_VER) < kDateCol &&
              kDateCol + sizeof(store::DoorRecord::D_DATE) < kRegnumCol &&
              kRegnumCol + sizeof(store::DoorRecord::D_REGNUM) == kDetailWidth);

// One run of the listing, from the setup line to the end of the job. The
// doors are read as the next door would read them one by one (at end, read
// next), in one scan of the name key.
void PrintListing(store::DoorFile& LN, PrintJob& job) {
  LN.ClearRecord(-1);

  Listing listing(job);
  listing.Setup();
  listing.Start();
  DetailLine line;
  bool stopped = false;
  // A read that fails ends the listing rather than printing a door again.
  LN.ScanFromStart(LN.BY_D_NAME, DetailLine::kFields,
                   [&](const store::DoorRecord& door) {
                     listing.Section(line.Of(door), 1);
                     stopped = job.Interrupted();
                     return !stopped;
                   });
  if (stopped) return listing.Stop();
  listing.Section(kEnd, 0);
  if (job.Interrupted()) return listing.Stop();
  listing.Close();
}

}  // namespace

void RPT_D_NAME(Program& p) {
  const uint32_t saved = p.LN.Position();
  PrintJob job(p);
  PrintListing(p.LN, job);
  // A Retry that needs a new job prints the whole listing again.
  while (job.Restarting()) {
    job.Restart();
    PrintListing(p.LN, job);
  }
  p.LN.ReadByPosition(saved);
}

}  // namespace lintel::report
