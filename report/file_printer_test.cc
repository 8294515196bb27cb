// The master list into files and devices, through the program's report and
// the file back end, in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/testing/program_harness.h"
#include "report/printers.h"
#include "report/report.h"
#include "report/testing/report_testing.h"
#include "screen/terminal/keys.h"
#include "store/base/file_system.h"
#include "store/door_file.h"

namespace lintel::report {
namespace {

namespace fs = std::filesystem;
using program::ProgramHarness;

class FilePrinterTest : public testing::Test {
 protected:
  FilePrinterTest() {
    std::string tmpl = (fs::temp_directory_path() / "lintel-fp-XXXXXX");
    dir_ = mkdtemp(tmpl.data());
  }
  ~FilePrinterTest() override { fs::remove_all(dir_); }

  // Runs the report over `doors` into `path`; the procedure's end as
  // ProgramHarness::Run gives it.
  int PrintTo(ProgramHarness& h, const std::string& path) {
    printer_ = NewFilePrinter(path);
    h.program->printer = printer_.get();
    return h.Run([](Program& p) { RPT_D_NAME(p); });
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A pipe at `path` and the blocking read end that lets the program open
  // it; -1 when either fails.
  static int PipeWithReader(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0 && fcntl(reader, F_SETFL, 0) != 0) {
      close(reader);
      return -1;
    }
    return reader;
  }

  std::string dir_;
  std::unique_ptr<program::Printer> printer_;
};

// Runs `body` with the process's files limited to `bytes`.
template <typename F>
auto WithFileSizeLimit(rlim_t bytes, F body) {
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit = old_limit;
  limit.rlim_cur = bytes;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  auto result = body();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  return result;
}

TEST_F(FilePrinterTest, ReportReplacesTheFileWithTheListing) {
  const Doors doors(60);
  const std::string path = dir_ + "/report.txt";
  const std::string want = Stream(doors.Details());

  ProgramHarness h(doors.Fixture());
  ASSERT_EQ(PrintTo(h, path), -1);
  EXPECT_EQ(Read(path), want) << FirstDifference(Read(path), want);
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});

  // A longer file with its own mode: replaced whole, the mode kept.
  Write(path, std::string(100000, 'x'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(PrintTo(h, path), -1);
  EXPECT_TRUE(Read(path) == want);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a link: the file it names is replaced, the link stays.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink("report.txt", link.c_str()), 0);
  Write(path, "old");
  ASSERT_EQ(PrintTo(h, link), -1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(Read(path) == want);
  EXPECT_EQ(Names(), (std::vector<std::string>{"link", "report.txt"}));
}

TEST_F(FilePrinterTest, CtrlEscReplacesTheFileWithTheShortenedListing) {
  const Doors doors(200);
  const std::string path = dir_ + "/report.txt";
  Write(path, "the previous listing");
  ProgramHarness h(doors.Fixture());
  int looks = 0;
  h.term.before_look = [&] {
    if (++looks == 70) h.term.Push(screen::key::kCtrlEsc);
  };
  ASSERT_EQ(PrintTo(h, path), -1);
  EXPECT_TRUE(Read(path) == Stream(doors.Details(70), /*stopped=*/true));
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

TEST_F(FilePrinterTest, ProgramEndedMidListingPutsTheShortenedListingInPlace) {
  // A terminating signal as the report runs: its stop path, as for
  // Ctrl-Esc, and nothing left beside the file.
  const Doors doors(3000);
  const std::string path = dir_ + "/report.txt";
  Write(path, "the previous listing");
  ProgramHarness h(doors.Fixture());
  int looks = 0;
  h.term.before_look = [&] {
    if (++looks == 2000) h.term.PushEnd();
  };
  ASSERT_EQ(PrintTo(h, path), -1);
  EXPECT_TRUE(Read(path) == Stream(doors.Details(2000), /*stopped=*/true));
  EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
}

TEST_F(FilePrinterTest, MissingFolderIsNotReadyUntilItIsThere) {
  const Doors doors(3);
  const std::string folder = dir_ + "/not-yet";
  const std::string path = folder + "/report.txt";
  ProgramHarness h(doors.Fixture());
  std::vector<SeenBox> boxes;
  // Retry while it is missing, then again once it is made.
  AnswerBoxes(h, {'r', 'r'}, &boxes, [&](std::size_t n) {
    if (n == 1) fs::create_directory(folder);
  });
  ASSERT_EQ(PrintTo(h, path), -1);
  EXPECT_EQ(boxes,
            std::vector<SeenBox>(2, {"Error on " + path, "Device not ready"}));
  EXPECT_TRUE(Read(path) == Stream(doors.Details()));
}

TEST_F(FilePrinterTest, DevicesAreWrittenAsTheyAre) {
  struct Case {
    const char* what;
    std::string path;
    const char* fault;  // nullptr: printed without a fault
  };
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Case> cases = {
      {"a device that takes everything", "/dev/null", nullptr},
      {"a device that is full", "/dev/full", "Printer out of paper"},
      {"a pipe nobody reads", fifo, "Device not ready"},
      {"a folder", dir_, "Device not ready"},
  };
  const Doors doors(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramHarness h(doors.Fixture());
    std::vector<SeenBox> seen;
    // Ignore every box: the listing goes on and the report returns.
    AnswerBoxes(h, std::vector<int>(8, 'i'), &seen);
    ASSERT_EQ(PrintTo(h, c.path), -1);
    if (c.fault == nullptr) {
      EXPECT_TRUE(seen.empty());
    } else {
      // One fault, one box: the rest of the listing is left out silently.
      EXPECT_EQ(seen, (std::vector<SeenBox>{{"Error on " + c.path, c.fault}}));
    }
    EXPECT_EQ(h.term.Pending(), 0u);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"fifo"});
}

TEST_F(FilePrinterTest, PipeWhoseReaderGoesAwayIsOffLine) {
  // The reader takes the start of the listing and closes its end; the
  // program's next write meets a pipe without a reader.
  const std::string fifo = dir_ + "/fifo";
  const int reader = PipeWithReader(fifo);
  ASSERT_GE(reader, 0);
  std::thread taker([reader] {
    char buf[1000];
    std::size_t got = 0;
    while (got < sizeof buf) {
      const ssize_t n = read(reader, buf + got, sizeof buf - got);
      if (n < 0 || (n == 0 && got > 0)) break;
      if (n == 0) {  // no writer yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      got += static_cast<std::size_t>(n);
    }
    close(reader);
  });

  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  std::vector<SeenBox> seen;
  AnswerBoxes(h, std::vector<int>(8, 'i'), &seen);
  printer_ = NewSystemPrinter(fifo.c_str());
  h.program->printer = printer_.get();
  const int end = h.Run([](Program& p) { RPT_D_NAME(p); });
  taker.join();

  EXPECT_EQ(end, -1);  // the report went on and returned
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], (SeenBox{"Error on " + fifo, "Printer off-line"}));
  EXPECT_EQ(h.term.Pending(), 0u);
}

TEST_F(FilePrinterTest, FilesOfTheCatalogueAreNeverReplaced) {
  // The catalogue in the current directory, as the program keeps it.
  {
    auto files = store::NewPosixFileSystem(dir_);
    store::DoorFile f(*files);
    f.Create();
    ASSERT_EQ(f.ErrorCode(), 0) << f.ErrorText();
    f.Close();
  }
  const std::vector<std::string> names = {"LN.DAT", "LN.K01", "LN.K02",
                                          "LN.MEM"};
  std::vector<std::string> before;
  for (const std::string& name : names)
    before.push_back(Read(dir_ + "/" + name));
  ASSERT_EQ(symlink("LN.K01", (dir_ + "/listing").c_str()), 0);
  ASSERT_EQ(link((dir_ + "/LN.K02").c_str(), (dir_ + "/other").c_str()), 0);
  struct InDir {
    fs::path back = fs::current_path();
    explicit InDir(const std::string& dir) { fs::current_path(dir); }
    ~InDir() { fs::current_path(back); }
  };
  std::optional<InDir> in_dir(std::in_place, dir_);

  const std::vector<std::string> paths = {"LN.DAT", "./LN.MEM",
                                          dir_ + "/LN.K01", "listing", "other"};
  const Doors doors(3);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ProgramHarness h(doors.Fixture());
    std::vector<SeenBox> seen;
    AnswerBoxes(h, std::vector<int>(16, 'i'), &seen);
    EXPECT_EQ(PrintTo(h, path), -1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], (SeenBox{"Error on " + path, "Device not ready"}));
  }
  in_dir.reset();
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(Read(dir_ + "/" + names[i]) == before[i]) << names[i];
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"LN.DAT", "LN.K01", "LN.K02",
                                               "LN.MEM", "listing", "other"}));
}

TEST_F(FilePrinterTest, DeviceThatStopsTakingBytesIsOffLineAndRetryGoesOn) {
  // A pipe whose reader takes nothing until the second box: the listing
  // fills it, the write stalls, and the box says so instead of the program
  // hanging; Retry once bytes flow again sends the rest, nothing twice.
  const std::string fifo = dir_ + "/fifo";
  const int reader = PipeWithReader(fifo);
  ASSERT_GE(reader, 0);
  std::string received;
  std::thread drain;

  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  std::vector<SeenBox> seen;
  AnswerBoxes(h, {'r', 'r'}, &seen, [&](std::size_t n) {
    if (n != 1) return;
    drain = std::thread([&received, reader] {
      char buf[65536];
      ssize_t got;
      while ((got = read(reader, buf, sizeof buf)) > 0) {
        received.append(buf, static_cast<std::size_t>(got));
      }
      close(reader);
    });
  });
  printer_ = NewFilePrinter(fifo);
  h.program->printer_give_up = 10;
  h.program->printer = printer_.get();
  const int end = h.Run([](Program& p) { RPT_D_NAME(p); });
  printer_.reset();  // the pipe's writer closes: the reader sees its end
  if (drain.joinable()) drain.join();

  EXPECT_EQ(end, -1);
  EXPECT_EQ(seen,
            std::vector<SeenBox>(2, {"Error on " + fifo, "Printer off-line"}));
  const std::string want = Stream(doors.Details());
  EXPECT_TRUE(received == want) << FirstDifference(received, want);
}

TEST_F(FilePrinterTest, AFullDiskNeverCostsThePreviousListing) {
  // Several blocks; the file may not grow past 100 KB, as on a full disk.
  // Abort ends the program with nothing of the new listing left; Ignore
  // leaves the rest out without another box and keeps what was written
  // beside the file. Either way the previous listing stays where it was.
  struct Case {
    int answer;
    int end;
    std::vector<std::string> names;
    const char* last_word;
  };
  const std::vector<Case> cases = {
      {'a', 0, {"report.txt"}, ""},
      {'i',
       -1,
       {"report.txt", "report.txt.incomplete"},
       "PAGES NOT PRINTED IN FULL, KEPT AS"},
  };
  const Doors doors(2000);
  const std::string path = dir_ + "/report.txt";
  const std::string previous = Stream(Doors(5).Details());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::remove(path + ".incomplete");
    Write(path, previous);
    ProgramHarness h(doors.Fixture());
    std::vector<SeenBox> boxes;
    AnswerBoxes(h, {c.answer}, &boxes);
    EXPECT_EQ(WithFileSizeLimit(100000, [&] { return PrintTo(h, path); }),
              c.end);
    EXPECT_EQ(
        boxes,
        (std::vector<SeenBox>{{"Error on " + path, "Printer out of paper"}}));
    EXPECT_TRUE(Read(path) == previous);
    EXPECT_EQ(Names(), c.names);
    if (c.end == -1) {
      const std::string kept = Read(path + ".incomplete");
      EXPECT_EQ(kept.size(), 100000u);
      EXPECT_TRUE(Stream(doors.Details()).substr(0, kept.size()) == kept);
      EXPECT_NE(h.Row(25).find(c.last_word), std::string::npos) << h.Row(25);
    }
  }
}

TEST_F(FilePrinterTest, NewFilesLeftByKilledProgramsAreRemoved) {
  // One of a process that is gone, one of a process that runs (the test's
  // parent), and a file of the operator's with a name like theirs.
  pid_t gone = 999999;
  while (kill(gone, 0) == 0 || errno != ESRCH) --gone;
  const std::string path = dir_ + "/report.txt";
  const std::string dead = "report.txt.lintel-" + std::to_string(gone) + ".tmp";
  const std::string alive =
      "report.txt.lintel-" + std::to_string(getppid()) + ".tmp";
  for (const std::string& name :
       {dead, alive, std::string("report.txt.lintel-x.tmp")}) {
    Write(dir_ + "/" + name, "debris");
  }
  const Doors doors(3);
  ProgramHarness h(doors.Fixture());
  ASSERT_EQ(PrintTo(h, path), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"report.txt", alive,
                                               "report.txt.lintel-x.tmp"}));
}

TEST_F(FilePrinterTest, FilesKeepTheirOwnerAndModeAndLinksLeadToTheirTarget) {
  const Doors doors(3);
  const std::string want = Stream(doors.Details());
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const std::string&)> make;
    const char* fault;  // nullptr: written
  };
  const bool root = geteuid() == 0;
  const std::vector<Case> cases = {
      {"a file nobody may write", "locked.txt",
       [](const std::string& p) {
         Write(p, "old");
         chmod(p.c_str(), 0444);
       },
       "Device not ready"},
      {"a link that leads nowhere yet", "link.txt",
       [](const std::string& p) {
         ASSERT_EQ(symlink("target.txt", p.c_str()), 0);
       },
       nullptr},
      {"another user's file", "theirs.txt",
       [root](const std::string& p) {
         Write(p, "old");
         chmod(p.c_str(), 0664);
         if (root) {
           EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }
       },
       root ? nullptr : "Device not ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "/" + c.name;
    c.make(path);
    struct stat before;
    lstat(path.c_str(), &before);
    ProgramHarness h(doors.Fixture());
    std::vector<SeenBox> seen;
    AnswerBoxes(h, {'f'}, &seen);
    ASSERT_EQ(PrintTo(h, path), -1);
    struct stat after;
    lstat(path.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (c.fault != nullptr) {
      EXPECT_EQ(seen, (std::vector<SeenBox>{{"Error on " + path, c.fault}}));
      EXPECT_EQ(Read(path), "old");
    } else {
      EXPECT_TRUE(seen.empty());
      EXPECT_TRUE(Read(path) == want);
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.txt"));
  EXPECT_TRUE(Read(dir_ + "/target.txt") == want);
}

TEST_F(FilePrinterTest, CtrlEscReachesASlowReaderAtOnce) {
  // A reader that takes 4,000 bytes a second; Ctrl-Esc once it has 16,000.
  // The report returns within the grace for the page's end, and the reader
  // gets no more than the pipe held then: one listing cut at a line.
  const std::string fifo = dir_ + "/fifo";
  const int reader = PipeWithReader(fifo);
  ASSERT_GE(reader, 0);
  std::atomic<std::size_t> got{0};
  std::atomic<bool> fast{false};
  std::string received;
  std::thread taker([&] {
    char buf[65536];
    for (;;) {
      const std::size_t want = fast ? sizeof buf : 400;
      const ssize_t n = read(reader, buf, want);
      if (n == 0 && got == 0) {  // no writer yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      if (!fast) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close(reader);
  });

  const Doors doors(3000);
  ProgramHarness h(doors.Fixture());
  std::chrono::steady_clock::time_point pressed;
  std::size_t got_at_key = 0;
  h.term.before_look = [&] {
    h.clock.Advance(2);
    if (got_at_key == 0 && got >= 16000) {
      got_at_key = got;
      pressed = std::chrono::steady_clock::now();
      h.term.Push(screen::key::kCtrlEsc);
    }
  };
  int end = 0;
  try {
    end = PrintTo(h, fifo);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed)
          .count();
  printer_.reset();  // the writer's end closes
  fast = true;
  taker.join();

  EXPECT_EQ(end, -1);
  ASSERT_GT(got_at_key, 0u);
  EXPECT_LT(took, 1.5);
  EXPECT_LE(received.size(), got_at_key + 65536 + 4096);
  // What came is the start of one listing stopped at its last line, whose
  // page is finished as far as the reader made room in time.
  std::size_t lines = 0;
  for (std::size_t at = received.find("DOOR "); at != std::string::npos;
       at = received.find("DOOR ", at + 1)) {
    ++lines;
  }
  ASSERT_GT(lines, 0u);
  ASSERT_LT(lines, 3000u);
  const std::string want = Stream(doors.Details(lines), /*stopped=*/true);
  EXPECT_TRUE(want.compare(0, received.size(), received) == 0)
      << FirstDifference(received, want);
  EXPECT_EQ(h.term.Pending(), 0u);
}

}  // namespace
}  // namespace lintel::report
