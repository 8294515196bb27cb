// The master list through a real print spooler of the test's own: the bytes
// its queue's backend receives, and the faults the spooler reports, each
// answered in the device-error box.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/testing/program_harness.h"
#include "report/printers.h"
#include "report/report.h"
#include "report/testing/private_spooler.h"
#include "report/testing/report_testing.h"
#include "screen/terminal/keys.h"

namespace lintel::report {
namespace {

using program::ProgramHarness;
using Queue = PrivateSpooler::Queue;

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SpoolerPrinterTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = PrivateSpooler::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    spooler_ = std::make_unique<PrivateSpooler>();
    env_.emplace_back("CUPS_SERVER", spooler_->Socket().c_str());
    env_.emplace_back("HOME", spooler_->Dir().c_str());  // no lpoptions
    env_.emplace_back("PRINTER", nullptr);
    env_.emplace_back("LPDEST", nullptr);
    env_.emplace_back("LINTEL_PRINTER", nullptr);
  }

  // The report through the system's printer; the procedure's end as
  // ProgramHarness::Run gives it.
  int Print(ProgramHarness& h) {
    printer_ = NewSystemPrinter(std::getenv("LINTEL_PRINTER"));
    h.program->printer = printer_.get();
    return h.Run([](Program& p) { RPT_D_NAME(p); });
  }

  std::unique_ptr<PrivateSpooler> spooler_;
  std::vector<SeenBox> boxes;

 private:
  std::deque<ScopedEnv> env_;  // never moved: each restores its own
  std::unique_ptr<program::Printer> printer_;
};

SeenBox Box(const std::string& name, const std::string& fault) {
  return {"Error on " + name, fault};
}

TEST_F(SpoolerPrinterTest, QueueReceivesExactlyTheStreamInOneJob) {
  spooler_->Start({{.name = "desk", .is_default = true}, {.name = "other"}});
  std::size_t printed = 0;
  for (int n : {0, 1, 107}) {
    SCOPED_TRACE(n);
    const Doors doors(n);
    ProgramHarness h(doors.Fixture());
    ASSERT_EQ(Print(h), -1);
    const std::vector<std::string> jobs =
        spooler_->WaitForJobs("desk", ++printed);
    ASSERT_EQ(jobs.size(), printed);
    const std::string want = Stream(doors.Details());
    EXPECT_TRUE(jobs.back() == want) << FirstDifference(jobs.back(), want);
  }
  EXPECT_TRUE(spooler_->Jobs("other").empty());
}

TEST_F(SpoolerPrinterTest, DestinationComesFromLpdestThenPrinter) {
  spooler_->Start({{.name = "desk", .is_default = true},
                   {.name = "other"},
                   {.name = "third"}});
  const Doors doors(2);
  {
    ScopedEnv printer("PRINTER", "other");
    ProgramHarness h(doors.Fixture());
    ASSERT_EQ(Print(h), -1);
    EXPECT_EQ(spooler_->WaitForJobs("other", 1).size(), 1u);
  }
  {
    ScopedEnv printer("PRINTER", "other");
    ScopedEnv lpdest("LPDEST", "third");
    ProgramHarness h(doors.Fixture());
    ASSERT_EQ(Print(h), -1);
    EXPECT_EQ(spooler_->WaitForJobs("third", 1).size(), 1u);
  }
  EXPECT_EQ(spooler_->Jobs("other").size(), 1u);
  EXPECT_TRUE(spooler_->Jobs("desk").empty());
}

TEST_F(SpoolerPrinterTest, NoSpoolerRunningIsOffLineUntilRetryFindsIt) {
  const Doors doors(3);
  ProgramHarness h(doors.Fixture());
  // Retry with the spooler still down, then once it has come up.
  AnswerBoxes(h, {'r', 'r'}, &boxes, [&](std::size_t n) {
    if (n == 1) spooler_->Start({{.name = "desk", .is_default = true}});
  });
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes, std::vector<SeenBox>(
                       2, Box("default printer", "Printer off-line")));
  const std::vector<std::string> jobs = spooler_->WaitForJobs("desk", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0] == Stream(doors.Details()));
}

TEST_F(SpoolerPrinterTest, NoDefaultDestinationIsOffLineFailAndIgnoreGoOn) {
  spooler_->Start({{.name = "other"}});
  ProgramHarness h;
  // An empty listing has four sections; each tries to open the job.
  AnswerBoxes(h, {'f', 'i', 'f', 'i'}, &boxes);
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes, std::vector<SeenBox>(
                       4, Box("default printer", "Printer off-line")));
  EXPECT_EQ(h.term.Pending(), 0u);
  EXPECT_TRUE(spooler_->WaitForJobs("other", 1, 0.5).empty());
}

TEST_F(SpoolerPrinterTest, StoppedQueueIsOffLineUntilRetryFindsItStarted) {
  spooler_->Start({{.name = "desk", .is_default = true, .stopped = true}});
  const Doors doors(3);
  ProgramHarness h(doors.Fixture());
  AnswerBoxes(h, {'r'}, &boxes, [&](std::size_t) {
    spooler_->Start({{.name = "desk", .is_default = true}});
  });
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes, std::vector{Box("desk", "Printer off-line")});
  const std::vector<std::string> jobs = spooler_->WaitForJobs("desk", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0] == Stream(doors.Details()));
}

TEST_F(SpoolerPrinterTest, RejectingQueueIsOffLineAndAbortEndsTheProgram) {
  spooler_->Start({{.name = "desk", .is_default = true, .accepting = false}});
  const Doors doors(3);
  ProgramHarness h(doors.Fixture());
  AnswerBoxes(h, {'a'}, &boxes);
  EXPECT_EQ(Print(h), 0);
  EXPECT_EQ(boxes, std::vector{Box("desk", "Printer off-line")});
  EXPECT_TRUE(spooler_->WaitForJobs("desk", 1, 0.5).empty());
}

TEST_F(SpoolerPrinterTest, QueueWithoutPaperSaysSo) {
  spooler_->Start({{.name = "desk",
                    .is_default = true,
                    .stopped = true,
                    .reason = "media-empty-error"}});
  ProgramHarness h;
  AnswerBoxes(h, {'i', 'i', 'i', 'i'}, &boxes);
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes,
            std::vector<SeenBox>(4, Box("desk", "Printer out of paper")));
}

TEST_F(SpoolerPrinterTest, ProgramEndingMidListingCancelsTheJob) {
  spooler_->Start({{.name = "desk", .is_default = true}});
  // Enough doors for blocks to have gone out before the end; Ctrl-Break
  // and Esc in the stop box end the program.
  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  int looks = 0;
  h.term.before_look = [&] {
    if (++looks == 2500) {
      h.term.PushBreak();
      h.term.Push(screen::key::kEsc);
    }
  };
  EXPECT_EQ(Print(h), 0);
  EXPECT_EQ(h.term.KeysRead(), 1u);  // the stop box's Esc

  cups_job_t* jobs = nullptr;
  const int count =
      cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "desk", 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(count, 1);
  EXPECT_TRUE(jobs[0].state == IPP_JSTATE_CANCELED ||
              jobs[0].state == IPP_JSTATE_ABORTED)
      << jobs[0].state;
  cupsFreeJobs(count, jobs);
  EXPECT_TRUE(spooler_->WaitForJobs("desk", 1, 0.5).empty());
}

}  // namespace
}  // namespace lintel::report
