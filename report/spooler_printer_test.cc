// The master list through a real print spooler of the test's own: the bytes
// its queue's backend receives, and the faults the spooler reports, each
// answered in the device-error box.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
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
    // Row 25 says where it went.
    EXPECT_NE(h.Row(25).find("SENT TO desk, JOB " + std::to_string(printed)),
              std::string::npos)
        << h.Row(25);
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
  {
    // Set but empty, LPDEST names no destination, as for the spooler's own
    // commands, whatever PRINTER says.
    ScopedEnv printer("PRINTER", "other");
    ScopedEnv lpdest("LPDEST", "");
    ProgramHarness h(doors.Fixture());
    AnswerBoxes(h, {'f'}, &boxes);
    ASSERT_EQ(Print(h), -1);
    EXPECT_EQ(boxes, std::vector{Box("LPDEST \"\"", "Printer off-line")});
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

TEST_F(SpoolerPrinterTest, NoDefaultDestinationIsOffLineFailGoesOn) {
  spooler_->Start({{.name = "other"}});
  ProgramHarness h;
  // An empty listing has four sections; one box for all of them.
  AnswerBoxes(h, {'f'}, &boxes);
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes, std::vector{Box("default printer", "Printer off-line")});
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
  AnswerBoxes(h, {'i'}, &boxes);
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes, std::vector{Box("desk", "Printer out of paper")});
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

TEST_F(SpoolerPrinterTest, SpoolerRestartedMidJobPrintsAgainOnRetry) {
  spooler_->Start({{.name = "desk", .is_default = true}});
  // Several blocks; the spooler goes down once the first has gone and is
  // back when the operator answers the box.
  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  int looks = 0;
  AnswerBoxes(h, {'r'}, &boxes, [&](std::size_t) {
    spooler_->Start({{.name = "desk", .is_default = true}});
  });
  auto answer = h.term.before_look;
  h.term.before_look = [&] {
    if (++looks == 1500) spooler_->Stop();
    answer();
  };
  ASSERT_EQ(Print(h), -1);
  EXPECT_EQ(boxes, std::vector{Box("desk", "Printer off-line")});
  const std::vector<std::string> jobs = spooler_->WaitForJobs("desk", 1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string want = Stream(doors.Details());
  EXPECT_TRUE(jobs[0] == want) << FirstDifference(jobs[0], want);
}

TEST_F(SpoolerPrinterTest, SpoolerPausedMidJobGoesOnWithRetryOnceItRuns) {
  // Frozen part way: the program waits with the keyboard live, the box
  // comes after the give-up time, and Retry once it runs again finishes
  // the same job.
  spooler_->Start({{.name = "desk", .is_default = true}});
  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  h.program->printer_give_up = 50;
  AnswerBoxes(h, {'r'}, &boxes, [&](std::size_t) { spooler_->Resume(); });
  auto answer = h.term.before_look;
  int looks = 0;
  h.term.before_look = [&] {
    if (++looks == 1500) spooler_->Pause();
    answer();
  };
  ASSERT_EQ(Print(h), -1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].where, "Error on desk");
  const std::vector<std::string> jobs = spooler_->WaitForJobs("desk", 1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string want = Stream(doors.Details());
  EXPECT_TRUE(jobs[0] == want) << FirstDifference(jobs[0], want);
  EXPECT_NE(h.Row(25).find("SENT TO desk, JOB 1"), std::string::npos)
      << h.Row(25);
}

TEST_F(SpoolerPrinterTest, BackendThatFailsShowsTheBox) {
  // The job aborted, or put back with the queue stopped.
  for (const bool stops : {false, true}) {
    SCOPED_TRACE(stops);
    boxes.clear();
    spooler_->Start({{.name = "desk",
                      .is_default = true,
                      .failing = true,
                      .stops_on_error = stops}});
    const Doors doors(3);
    ProgramHarness h(doors.Fixture());
    AnswerBoxes(h, {'f'}, &boxes);
    ASSERT_EQ(Print(h), -1);
    EXPECT_EQ(boxes, std::vector{Box("desk", "Printer off-line")});
    EXPECT_EQ(h.Row(25), screen::Centre("LISTING NOT PRINTED", 80));
  }
}

TEST_F(SpoolerPrinterTest, JobTooLargeForTheSpoolerSaysSo) {
  // The spooler takes 100 KB at most: the listing is refused part way.
  spooler_->SetMaxRequestSize("100k");
  spooler_->Start({{.name = "desk", .is_default = true}});
  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  AnswerBoxes(h, {'f', 'f', 'f', 'f'}, &boxes);
  ASSERT_EQ(Print(h), -1);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0], Box("desk", "Printer out of paper"));
  EXPECT_NE(h.Row(25).find("NOT PRINTED"), std::string::npos) << h.Row(25);
}

TEST_F(SpoolerPrinterTest, ServerThatNeverAnswersGivesTheBoxInTime) {
  // A socket that takes connections and never answers a request.
  const std::string path = spooler_->Dir() + "/silent.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ScopedEnv server("CUPS_SERVER", path.c_str());

  struct Case {
    int answer;
    const char* last_word;
  };
  for (const Case& c : {Case{'f', "LISTING NOT PRINTED"},
                        Case{screen::key::kCtrlEsc, "LISTING NOT PRINTED"}}) {
    SCOPED_TRACE(c.answer);
    boxes.clear();
    const Doors doors(3);
    ProgramHarness h(doors.Fixture());
    h.program->printer_give_up = 50;  // half a second, for the test
    AnswerBoxes(h, {c.answer}, &boxes);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Print(h), -1);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ(boxes, std::vector{Box("default printer", "Device not ready")});
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(h.Row(25), screen::Centre(c.last_word, 80));
  }
  close(listener);
}

}  // namespace
}  // namespace lintel::report
