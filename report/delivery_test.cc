// The master list delivered to a device that misbehaves: the test printer
// plays one that stalls, takes bytes slowly, fails after so many bytes,
// never answers, loses the job or recovers, while keys arrive during the
// waits and in the boxes. Each case names the bytes the device must end up
// with, the boxes shown and whether a file would have been replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "program/testing/buffer_printer.h"
#include "program/testing/program_harness.h"
#include "report/print_job.h"
#include "report/report.h"
#include "report/testing/report_testing.h"
#include "screen/terminal/keys.h"

namespace lintel::report {
namespace {

namespace key = screen::key;
using program::BufferPrinter;
using program::ProgramHarness;
using screen::DeviceFault;
using Device = BufferPrinter::Device;

constexpr int kDoors = 2000;  // about 150 KB: a few blocks

// Where detail line `k` (1-based) ends in the stream of kDoors doors.
std::size_t DetailEnd(const Doors& doors, std::size_t k) {
  const int page = static_cast<int>((k - 1) / 53 + 1);
  const int lines = static_cast<int>((k - 1) % 53 + 1);
  return Stream(doors.Details(k), true).size() - PageFooter(page, lines).size();
}

// How many detail lines `stream` holds.
std::size_t DetailsIn(const std::string& stream) {
  std::size_t n = 0;
  for (std::size_t at = stream.find("DOOR "); at != std::string::npos;
       at = stream.find("DOOR ", at + 1)) {
    ++n;
  }
  return n;
}

struct Seen {
  std::vector<SeenBox> boxes;
  std::size_t received_at_key = 0;  // what the device had when Ctrl-Esc came
  int slices_at_key = -1;
};

// Answers each box with the next of `answers`; presses Ctrl-Esc once the
// printer has waited `key_at_slice` slices and lets the device recover at
// `recover_at_slice` (-1: never). `on_box` runs just before a box's answer.
struct Operator {
  std::vector<int> answers;
  int key_at_slice = -1;
  int recover_at_slice = -1;
  std::function<void(BufferPrinter&)> on_box;
};

Seen PrintWith(ProgramHarness& h, Operator op) {
  Seen run;
  std::size_t answered = 0;
  bool pressed = false;
  h.term.before_look = [&] {
    if (op.recover_at_slice >= 0 && h.printer.Slices() >= op.recover_at_slice) {
      op.recover_at_slice = -1;
      h.printer.Recover();
    }
    if (h.term.Pending() != 0) return;
    if (h.Text(11, 14, 7) == "Action:" && answered < op.answers.size()) {
      auto row = [&h](int r) {
        std::string text = h.Text(r, 14, 50);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
      };
      run.boxes.push_back({row(9), row(10)});
      if (op.on_box) op.on_box(h.printer);
      h.term.Push(static_cast<int16_t>(op.answers[answered++]));
    } else if (!pressed && op.key_at_slice >= 0 &&
               h.printer.Slices() >= op.key_at_slice) {
      pressed = true;
      run.received_at_key = h.printer.Received();
      run.slices_at_key = h.printer.Slices();
      h.term.Push(key::kCtrlEsc);
    }
  };
  EXPECT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), -1);
  EXPECT_EQ(answered, op.answers.size());
  return run;
}

struct Case {
  const char* what;
  Device device;
  Operator op;
  // The bytes the device holds at the end, from the whole stream.
  std::function<std::string(const std::string&, const Doors&)> received;
  std::vector<SeenBox> boxes;
  bool whole;             // a file would be replaced (else kept beside it)
  const char* last_word;  // row 25 afterwards contains this
};

TEST(DeliveryTest, FaultsKeysAndWhatTheDeviceReceives) {
  const Doors doors(kDoors);
  const std::string full = Stream(doors.Details());
  // A fault in the middle of line 1000, in the second block.
  const std::size_t mid = DetailEnd(doors, 1000) - 30;
  const SeenBox off_line{"Error on PRN", "Printer off-line"};
  const SeenBox no_paper{"Error on PRN", "Printer out of paper"};
  const SeenBox not_ready{"Error on PRN", "Device not ready"};
  auto all = [](const std::string& s, const Doors&) { return s; };
  auto up_to_mid = [mid](const std::string& s, const Doors&) {
    return s.substr(0, mid);
  };
  auto recover = [](BufferPrinter& printer) { printer.Recover(); };

  const std::vector<Case> cases = {
      {"fails after N bytes, Retry once it works again",
       {.fail_at = mid, .fault = DeviceFault::kOutOfPaper},
       {.answers = {'r'}, .on_box = recover},
       all,
       {no_paper},
       true,
       "38 PAGES SENT TO PRN"},
      // Only the rest of the line that failed is left out.
      {"fails after N bytes, Ignore, then works again",
       {.fail_at = mid, .fault = DeviceFault::kOutOfPaper},
       {.answers = {'i'}, .on_box = recover},
       [&](const std::string& s, const Doors& d) {
         return s.substr(0, mid) + s.substr(DetailEnd(d, 1000));
       },
       {no_paper},
       false,
       "1 PAGE NOT PRINTED IN FULL"},
      // One fault, one box: the rest is left out without asking again.
      {"fails after N bytes and goes on failing, Fail",
       {.fail_at = mid},
       {.answers = {'f'}, .on_box = nullptr},
       up_to_mid,
       {off_line},
       false,
       "20 PAGES NOT PRINTED IN FULL"},
      {"stalls, the box after the give-up time, Retry once it takes again",
       {.stall_at = mid},
       {.answers = {'r'}, .on_box = recover},
       all,
       {off_line},
       true,
       "38 PAGES"},
      {"stalls for good, Ignore: no second box, no second wait",
       {.stall_at = mid},
       {.answers = {'i'}, .on_box = nullptr},
       up_to_mid,
       {off_line},
       false,
       "NOT PRINTED IN FULL"},
      // Ctrl-Esc in the box: the page cannot be finished on a device that
      // takes nothing.
      {"stalls, Ctrl-Esc in the box",
       {.stall_at = mid},
       {.answers = {key::kCtrlEsc}, .on_box = nullptr},
       up_to_mid,
       {off_line},
       false,
       "STOPPED AT PAGE 19"},
      {"never answers, Fail",
       {.answers = false},
       {.answers = {'f'}, .on_box = nullptr},
       [](const std::string&, const Doors&) { return std::string(); },
       {not_ready},
       true,
       "LISTING NOT PRINTED"},
      // A lost job prints again from the start in a new job.
      {"loses the job after N bytes, Retry",
       {.fail_at = mid, .loses_job = true},
       {.answers = {'r'}, .on_box = recover},
       all,
       {off_line},
       true,
       "38 PAGES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramHarness h(doors.Fixture());
    h.program->printer_give_up = 100;
    h.printer.SetDevice(c.device);
    const Seen run = PrintWith(h, c.op);
    ASSERT_EQ(h.printer.Jobs().size(),
              c.received(full, doors).empty() && !c.device.answers ? 0u : 1u);
    if (!h.printer.Jobs().empty()) {
      const std::string want = c.received(full, doors);
      EXPECT_TRUE(h.printer.Jobs()[0] == want)
          << FirstDifference(h.printer.Jobs()[0], want);
      EXPECT_EQ(h.printer.Whole()[0], c.whole);
    }
    EXPECT_EQ(run.boxes, c.boxes);
    EXPECT_NE(h.Row(25).find(c.last_word), std::string::npos) << h.Row(25);
    EXPECT_EQ(h.term.Pending(), 0u);
    // No wait went on long past the give-up time.
    EXPECT_LE(h.printer.Slices(), 60 * static_cast<int>(c.boxes.size()) + 60);
  }
}

TEST(DeliveryTest, CtrlEscDuringAWaitCutsAtTheLineTheDeviceIsIn) {
  // Ctrl-Esc comes while the program waits for the device to take the
  // second block. What the device had then (and what it takes at once),
  // the rest of its line, then the page's footer: nothing of the 60 KB held
  // beyond it.
  const Doors doors(kDoors);
  struct KeyCase {
    const char* what;
    Device device;
    int recover_at_slice;
    std::size_t at_once;  // what the device takes without a wait
  };
  const std::vector<KeyCase> cases = {
      {"takes 1,000 bytes a slice", {.per_slice = 1000}, -1, 1000},
      // It takes again before the grace for the page's end is over.
      {"stalled, takes again after the key", {.stall_at = 70000}, 80, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramHarness h(doors.Fixture());
    h.printer.SetDevice(c.device);
    const Seen run = PrintWith(h, {.answers = {},
                                   .key_at_slice = 70,
                                   .recover_at_slice = c.recover_at_slice,
                                   .on_box = nullptr});
    ASSERT_EQ(h.printer.Jobs().size(), 1u);
    const std::string& got = h.printer.Jobs()[0];
    const std::size_t lines = DetailsIn(got);
    ASSERT_GT(lines, 1u);
    EXPECT_TRUE(got == Stream(doors.Details(lines), true))
        << FirstDifference(got, Stream(doors.Details(lines), true));
    // The line the device was in when the key came is the last one.
    EXPECT_LT(DetailEnd(doors, lines - 1), run.received_at_key + c.at_once);
    EXPECT_GE(DetailEnd(doors, lines), run.received_at_key);
    // The key acted at once, and the page's end took no longer than the
    // grace.
    EXPECT_LE(h.printer.Slices(), run.slices_at_key + 1 + 50);
    EXPECT_TRUE(h.printer.Whole()[0]);
    EXPECT_NE(h.Row(25).find("STOPPED AT PAGE"), std::string::npos);
  }
}

TEST(DeliveryTest, ASecondCtrlEscDoesNotWaitForThePageToEnd) {
  // A device that takes nothing: the first Ctrl-Esc waits up to the grace
  // for the page's end, a second one gives it up at once.
  const Doors doors(kDoors);
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice);
    ProgramHarness h(doors.Fixture());
    h.printer.SetDevice({.stall_at = 70000});
    int pressed = 0;
    h.term.before_look = [&] {
      const int slices = h.printer.Slices();
      if ((pressed == 0 && slices >= 10) ||
          (twice && pressed == 1 && slices >= 15)) {
        ++pressed;
        h.term.Push(key::kCtrlEsc);
      }
    };
    ASSERT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), -1);
    const int grace =
        PrintJob::kStopGrace / (program::PrintWait::kSliceMs / 10);
    EXPECT_EQ(h.printer.Slices() <= 17, twice) << h.printer.Slices();
    EXPECT_LE(h.printer.Slices(), 10 + grace + 2);
  }
}

TEST(DeliveryTest, ProgramEndedFromOutsideStopsAsCtrlEscWould) {
  // A terminating signal makes every key Ctrl-Esc: while the device is
  // waited on, in the box, or between lines, the report leaves by its stop
  // path at once and the job is closed, not left open.
  const Doors doors(kDoors);
  struct EndCase {
    const char* what;
    Device device;
    int end_at_slice;  // -1: when the box is up
    bool whole;
  };
  const std::vector<EndCase> cases = {
      {"while it waits on a stalled device", {.stall_at = 70000}, 10, false},
      {"in the box", {.stall_at = 70000}, -1, false},
      {"while a slow device takes bytes", {.per_slice = 4000}, 10, true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramHarness h(doors.Fixture());
    h.program->printer_give_up = 100;
    h.printer.SetDevice(c.device);
    bool ended = false;
    int slices_at_end = 0;
    h.term.before_look = [&] {
      const bool box = h.Text(11, 14, 7) == "Action:";
      if (!ended &&
          (c.end_at_slice < 0 ? box : h.printer.Slices() >= c.end_at_slice)) {
        ended = true;
        slices_at_end = h.printer.Slices();
        h.term.PushEnd();
      }
    };
    ASSERT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), -1);
    ASSERT_TRUE(ended);
    EXPECT_LE(h.printer.Slices(), slices_at_end + 2);
    ASSERT_EQ(h.printer.Jobs().size(), 1u);
    EXPECT_EQ(h.printer.Whole()[0], c.whole);
    EXPECT_FALSE(h.printer.JobOpen());
    const std::string& got = h.printer.Jobs()[0];
    const std::size_t lines = DetailsIn(got);
    const std::string want = Stream(doors.Details(lines), true);
    EXPECT_TRUE(want.compare(0, got.size(), got) == 0)
        << FirstDifference(got, want);
  }
}

TEST(DeliveryTest, RowTwentyFiveSaysWhenTheProgramWaitsAndOnWhichPage) {
  // 40,000 pages: the counter shows more than 16 bits hold.
  const Doors doors(kDoors);
  ProgramHarness h(doors.Fixture());
  h.program->printer_give_up = 1000;
  h.printer.SetDevice({.stall_at = 70000});
  std::vector<std::string> rows;
  h.term.before_look = [&] {
    const std::string row = h.Row(25);
    if (rows.empty() || rows.back() != row) rows.push_back(row);
    if (h.Text(11, 14, 7) == "Action:" && h.term.Pending() == 0) {
      h.term.Push(key::kCtrlEsc);
    }
  };
  ASSERT_EQ(h.Run([](Program& p) { RPT_D_NAME(p); }), -1);
  // The page the device is on (page 18 of the 70,000 bytes), not the page
  // generated, waiting after half a second of it.
  const std::string waiting = screen::Centre(
      "PRINTING PAGE 18 - WAITING FOR THE PRINTER - CTRL-ESC TO STOP", 80);
  EXPECT_NE(std::find(rows.begin(), rows.end(), waiting), rows.end())
      << testing::PrintToString(rows);
  for (const std::string& row : rows) {
    const std::size_t at = row.find("PRINTING PAGE ");
    if (at != std::string::npos) {
      EXPECT_LE(std::stoi(row.substr(at + 14)), 18) << row;
    }
  }
}

TEST(DeliveryTest, PagesPastSixteenBitsCountOn) {
  // The page count on row 25 is the job's, not the footer's 16-bit one.
  ProgramHarness h;
  {
    PrintJob job(*h.program);
    for (int32_t page = 32766; page <= 40000; ++page) {
      job.Send("x", {.page = page, .lines = 1}, true);
    }
    job.End();
  }
  EXPECT_NE(h.Row(25).find("40000 PAGES SENT TO PRN"), std::string::npos)
      << h.Row(25);
}

TEST(DeliveryTest, WatchDroppingTheJobPrintsItAgainOnRetry) {
  const Doors doors(60);
  ProgramHarness h(doors.Fixture());
  h.printer.Fail(BufferPrinter::Op::kWatch, DeviceFault::kGeneral);
  const Seen run = PrintWith(h, {.answers = {'r'}, .on_box = nullptr});
  const std::string want = Stream(doors.Details());
  EXPECT_EQ(h.printer.Jobs(), (std::vector<std::string>{want, want}));
  EXPECT_EQ(run.boxes,
            (std::vector<SeenBox>{{"Error on PRN", "Printer off-line"}}));
}

}  // namespace
}  // namespace lintel::report
