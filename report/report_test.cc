// The master list through the scripted terminal and the test printer: the
// printed stream against one built here from the listing's rules, stopping
// with Ctrl-Esc, keys typed while printing, the door file's current record,
// printer faults and the progress line.
#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "program/testing/buffer_printer.h"
#include "program/testing/program_harness.h"
#include "report/testing/report_testing.h"
#include "screen/terminal/keys.h"
#include "store/testing/door_testing.h"

namespace lintel::report {
namespace {

namespace key = screen::key;
using program::BufferPrinter;
using program::FixtureDoor;
using program::ProgramHarness;
using screen::DeviceFault;

void Print(ProgramHarness& h) {
  ASSERT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), -1);
}

TEST(StreamRulesTest, EmptyListingIsTheSetupLineOnePageAndAFormFeed) {
  // The builder above, checked once against the stream written out.
  const std::string empty =
      "\r\n\r"
      "\n\n\r" +
      std::string(kHeadingLine) +
      "\r\n\n\r"
      "\r"
      "\r" +
      std::string(53, '\n') + "\n\r" + std::string(105, ' ') + "PAGE   1" +
      "\r\n\r\f\r";
  EXPECT_EQ(Stream({}), empty);
  EXPECT_EQ(empty.size(), 3u + 75u + 1u + 174u);
  EXPECT_EQ(PageFooter(1000, 0).substr(54 + 2 + 105, 8), "PAGE ***");
}

// --- The stream, printed ---

struct StreamCase {
  const char* what;
  std::vector<FixtureDoor> doors;
  std::vector<std::string> details;  // in the order they must print
};

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  cases.push_back({"empty file", {}, {}});
  const FixtureDoor full = {.name = "LORD: LEGEND OF THE RED DRAGON",
                            .author = "SETH ROBINSON",
                            .memo = "printed nowhere",
                            .version = "4.00a   ",
                            .date = "12/31/99",
                            .regnum = "12345678901234567890",
                            .cost = "15",
                            .bbs = "THE BOARD",
                            .phone = "555-1212"};
  cases.push_back({"one door, every field full", {full}, {DetailOf(full)}});
  cases.push_back({"a door with all fields blank",
                   {FixtureDoor{.name = "", .author = ""}},
                   {std::string(69, ' ')}});
  for (int n : {53, 54, 106, 107}) {
    static std::deque<Doors> keep;  // the fixtures' texts live on
    keep.emplace_back(n);
    cases.push_back({nullptr, keep.back().Fixture(), keep.back().Details()});
  }
  // Added out of order, names in mixed case: the name key's order, which
  // ignores the case of a to z.
  std::vector<FixtureDoor> mixed = {
      {.name = "zork", .author = "A", .version = "1"},
      {.name = "Alpha", .author = "B", .version = "2"},
      {.name = "BETA", .author = "C", .version = "3"},
      {.name = "alphabet", .author = "D", .version = "4"},
      {.name = "Mid", .author = "E", .version = "5"},
  };
  std::mt19937 rng(7);
  std::shuffle(mixed.begin(), mixed.end(), rng);
  cases.push_back(
      {"random order",
       mixed,
       {DetailOf({.name = "Alpha", .author = "", .version = "2"}),
        DetailOf({.name = "alphabet", .author = "", .version = "4"}),
        DetailOf({.name = "BETA", .author = "", .version = "3"}),
        DetailOf({.name = "Mid", .author = "", .version = "5"}),
        DetailOf({.name = "zork", .author = "", .version = "1"})}});
  return cases;
}

TEST(ReportTest, PrintsTheListingInNameKeyOrderAsOneJob) {
  for (const StreamCase& c : StreamCases()) {
    const std::string what =
        c.what ? c.what : std::to_string(c.doors.size()) + " doors";
    SCOPED_TRACE(what);
    ProgramHarness h(c.doors);
    Print(h);
    ASSERT_EQ(h.printer.Jobs().size(), 1u);
    const std::string want = Stream(c.details);
    EXPECT_TRUE(h.printer.Jobs()[0] == want)
        << FirstDifference(h.printer.Jobs()[0], want);
    EXPECT_EQ(h.term.KeysRead(), 0u);
  }
}

TEST(ReportTest, PageOneThousandPrintsThreeAsterisks) {
  const Doors doors(999 * 53 + 1);
  ProgramHarness h(doors.Fixture());
  Print(h);
  ASSERT_EQ(h.printer.Jobs().size(), 1u);
  const std::string& job = h.printer.Jobs()[0];
  EXPECT_TRUE(job == Stream(doors.Details()))
      << FirstDifference(job, Stream(doors.Details()));
  EXPECT_NE(job.find("PAGE 999\r"), std::string::npos);
  EXPECT_EQ(job.substr(job.size() - 13), "PAGE ***\r\n\r\f\r");
  // Large blocks, not a write per section.
  EXPECT_LE(h.printer.WriteSizes().size(), job.size() / (64 * 1024) + 1);
}

TEST(ReportTest, CurrentRecordIsTheSameAfterwards) {
  ProgramHarness h({{.name = "CHARLIE", .author = "X", .memo = "third"},
                    {.name = "ALPHA", .author = "Y", .memo = "first"},
                    {.name = "BRAVO", .author = "Z", .memo = "second"}});
  store::DoorFile& LN = h.program->LN;

  // None before (as the program starts): none after, however far the
  // report read.
  Print(h);
  EXPECT_EQ(LN.Position(), 0u);

  // A door read through the author key: the same door after, and the
  // author sequence goes on from it.
  LN.SetSequence(LN.BY_D_AUTHOR);
  LN.ReadNext();
  LN.ReadNext();
  const uint32_t pos = LN.Position();
  ASSERT_NE(pos, 0u);
  Print(h);
  EXPECT_EQ(LN.Position(), pos);
  EXPECT_EQ(store::Trimmed(LN.D_NAME), "ALPHA");
  EXPECT_EQ(store::Trimmed(LN.D_COMMTS), "first");
  EXPECT_EQ(h.printer.Jobs().size(), 2u);
}

// Pushes `keys` when the program looks at the keyboard for the `n`-th time
// (1-based): the report looks once after every detail line.
void KeysAtLook(ProgramHarness& h, int n, std::vector<int> keys) {
  auto looks = std::make_shared<int>(0);
  h.term.before_look = [&h, n, keys, looks] {
    if (++*looks == n) {
      for (int k : keys) h.term.Push(static_cast<int16_t>(k));
    }
  };
}

TEST(ReportTest, CtrlEscStopsAfterTheCurrentLineAndCompletesThePage) {
  const Doors doors(107);
  for (int line : {1, 30, 53, 54, 107}) {
    SCOPED_TRACE(line);
    ProgramHarness h(doors.Fixture());
    KeysAtLook(h, line, {'x', key::kCtrlEsc});
    Print(h);
    ASSERT_EQ(h.printer.Jobs().size(), 1u);
    const std::string want = Stream(doors.Details(line), /*stopped=*/true);
    EXPECT_TRUE(h.printer.Jobs()[0] == want)
        << FirstDifference(h.printer.Jobs()[0], want);
    EXPECT_EQ(h.term.Pending(), 0u);
    EXPECT_EQ(h.program->LN.Position(), 0u);
  }
}

TEST(ReportTest, KeysTypedWhilePrintingAreTakenAndDropped) {
  const Doors doors(60);
  ProgramHarness h(doors.Fixture());
  KeysAtLook(h, 10, {'q', key::kEsc, key::kEnter, key::kF1});
  Print(h);
  EXPECT_EQ(h.term.Pending(), 0u);
  EXPECT_EQ(h.term.KeysRead(), 4u);
  ASSERT_EQ(h.printer.Jobs().size(), 1u);
  EXPECT_TRUE(h.printer.Jobs()[0] == Stream(doors.Details()));
}

// --- Printer faults ---

struct FaultCase {
  const char* what;
  BufferPrinter::Op op;
  DeviceFault fault;
  std::size_t partial;  // bytes a failing write sends
  std::vector<int> keys;
  const char* fault_text;
  // What was printed, from the whole stream.
  std::function<std::vector<std::string>(const std::string&)> printed;
  int abandoned;
};

TEST(ReportTest, PrinterFaultsShowTheBoxAndDoWhatTheOperatorChose) {
  using Op = BufferPrinter::Op;
  auto whole = [](const std::string& s) { return std::vector{s}; };
  auto none = [](const std::string&) { return std::vector<std::string>{}; };
  const std::vector<FaultCase> cases = {
      {"open, retry",
       Op::kOpen,
       DeviceFault::kGeneral,
       0,
       {'r'},
       "Printer off-line",
       whole,
       0},
      {"open out of paper, retry",
       Op::kOpen,
       DeviceFault::kOutOfPaper,
       0,
       {'R'},
       "Printer out of paper",
       whole,
       0},
      // The setup line is left out; the header opens the job.
      {"open, ignore",
       Op::kOpen,
       DeviceFault::kNotReady,
       0,
       {'i'},
       "Device not ready",
       [](const std::string& s) { return std::vector{s.substr(3)}; },
       0},
      {"open, fail",
       Op::kOpen,
       DeviceFault::kGeneral,
       0,
       {'f'},
       "Printer off-line",
       [](const std::string& s) { return std::vector{s.substr(3)}; },
       0},
      // Retry sends what had not gone out.
      {"write, retry",
       Op::kWrite,
       DeviceFault::kGeneral,
       100,
       {'r'},
       "Printer off-line",
       whole,
       0},
      // Ignore goes on without the rest of the section that failed: the
      // first detail line, from byte 78 to 150.
      {"write, ignore",
       Op::kWrite,
       DeviceFault::kOutOfPaper,
       100,
       {'i'},
       "Printer out of paper",
       [](const std::string& s) {
         return std::vector{s.substr(0, 100) + s.substr(150)};
       },
       0},
      {"close, retry",
       Op::kClose,
       DeviceFault::kGeneral,
       0,
       {'r'},
       "Printer off-line",
       whole,
       0},
      {"close, fail",
       Op::kClose,
       DeviceFault::kGeneral,
       0,
       {'f'},
       "Printer off-line",
       none,
       1},
  };
  const Doors doors(3);
  const std::string stream = Stream(doors.Details());
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramHarness h(doors.Fixture());
    h.printer.Fail(c.op, c.fault, 1, c.partial);
    AnswerBoxes(h, c.keys);
    Print(h);
    EXPECT_EQ(h.printer.Jobs(), c.printed(stream));
    EXPECT_EQ(h.printer.Abandoned(), c.abandoned);
    ASSERT_EQ(h.term.KeysRead(), c.keys.size());
    const screen::Grid& box = h.term.SeenAtKey(0);
    EXPECT_EQ(screen::TextAt(box, 9, 14, 12), "Error on PRN");
    EXPECT_EQ(screen::TextAt(box, 10, 14, 20), Padded(c.fault_text, 20));
    EXPECT_EQ(screen::TextAt(box, 14, 30, 33),
              "(I)gnore - Error is not important");
    // The box is gone afterwards and the file is as it was.
    EXPECT_EQ(h.Text(9, 14, 12), std::string(12, ' '));
    EXPECT_EQ(h.program->LN.Position(), 0u);
  }
}

TEST(ReportTest, AbortEndsTheProgramAndGivesTheJobUp) {
  const Doors doors(3);
  ProgramHarness h(doors.Fixture());
  h.printer.Fail(BufferPrinter::Op::kClose, DeviceFault::kGeneral);
  AnswerBoxes(h, {'a'});
  EXPECT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), 0);
  EXPECT_TRUE(h.printer.Jobs().empty());
  EXPECT_EQ(h.printer.Abandoned(), 1);
  EXPECT_FALSE(h.printer.JobOpen());
}

TEST(ReportTest, AJobThatCannotOpenAsksOnceAndLeavesTheListingOut) {
  // Every section meets the same fault: one box, and Fail leaves out the
  // rest without asking again.
  ProgramHarness h;
  h.printer.Fail(BufferPrinter::Op::kOpen, DeviceFault::kGeneral, 4);
  AnswerBoxes(h, {'f'});
  Print(h);
  EXPECT_EQ(h.term.KeysRead(), 1u);
  EXPECT_TRUE(h.printer.Jobs().empty());
  EXPECT_EQ(h.term.Pending(), 0u);
  EXPECT_EQ(h.Row(25), screen::Centre("LISTING NOT PRINTED", 80));
}

// --- The progress line ---

TEST(ReportTest, ProgressLineShowsThePageAfterHalfASecondThenWhereItWent) {
  // Several blocks: the device holds page 1 until the first one goes.
  const Doors doors(2000);
  ProgramHarness h(doors.Fixture());
  Program& p = *h.program;
  p.scr.SetColourOverride(14, 1);
  p.scr.Show(25, 1, "row 25 as it was");
  p.scr.ClearColourOverride();
  p.scr.Flush();

  // Each look at the keyboard takes a hundredth; row 25 is read as the
  // program shows it, beside the page the device is on (form feeds taken,
  // plus one).
  struct Shown {
    std::string row;
    int device_page;
  };
  std::vector<Shown> seen;
  h.term.before_look = [&] {
    h.clock.Advance(1);
    const std::string row = h.Row(25);
    const std::string& job = h.printer.Pending();
    const int page = static_cast<int>(std::count(job.begin(), job.end(), '\f'));
    if (seen.empty() || seen.back().row != row) seen.push_back({row, page + 1});
  };
  Print(h);
  EXPECT_TRUE(h.printer.Jobs().at(0) == Stream(doors.Details()));

  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().row.substr(0, 16), "row 25 as it was");
  // Past 50 hundredths, before any block went: page 1.
  EXPECT_EQ(seen[1].row,
            screen::Centre("PRINTING PAGE 1 - CTRL-ESC TO STOP", 80));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    const std::size_t at = seen[i].row.find("PRINTING PAGE ");
    ASSERT_NE(at, std::string::npos) << seen[i].row;
    EXPECT_EQ(std::stoi(seen[i].row.substr(at + 14)), seen[i].device_page);
  }
  // Not every page: at most one change per 25 hundredths.
  EXPECT_LE(seen.size() - 1, 2000u / 25 + 1);
  EXPECT_GE(
      std::stoi(seen.back().row.substr(seen.back().row.find("PAGE ") + 5)), 33);
  // Afterwards row 25 says where the listing went.
  EXPECT_EQ(h.Row(25), screen::Centre("38 PAGES SENT TO PRN", 80));
  EXPECT_EQ(h.Attr(25, 40), 0x07);

  // A report the program ends in a box gives row 25 back as it was, in
  // its colours.
  h.printer.Fail(BufferPrinter::Op::kClose, DeviceFault::kGeneral);
  h.term.before_look = nullptr;
  p.scr.SetColourOverride(14, 1);
  p.scr.Show(25, 1, "row 25 as it was");
  p.scr.ClearColourOverride();
  h.term.before_look = [&] {
    h.clock.Advance(1);
    if (h.Text(11, 14, 7) == "Action:" && h.term.Pending() == 0) {
      h.term.Push('a');
    }
  };
  EXPECT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), 0);
  EXPECT_EQ(h.Row(25).substr(0, 16), "row 25 as it was");
  EXPECT_EQ(h.Attr(25, 1), 0x1E);
}

}  // namespace
}  // namespace lintel::report
