// TtyTerminal against a real pseudo-terminal: each test runs the terminal in
// a child process whose controlling terminal is a new pty, plays the user's
// side on the pty's master, and reads what the child logged through a pipe.
#include "screen/terminal/tty_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "screen/terminal/ansi_writer.h"
#include "screen/terminal/keys.h"

namespace lintel::screen {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

Grid Hello() {
  Grid g;
  for (auto& row : g) row.fill(Cell{' ', 0x1F});
  std::string_view text = "HELLO";
  for (size_t i = 0; i < text.size(); ++i) {
    g[4][10 + i] = Cell{static_cast<uint8_t>(text[i]), 0x1F};
  }
  return g;
}

// The child's side: its log, one line per call.
class Log {
 public:
  explicit Log(int fd) : fd_(fd) {}
  void operator()(const std::string& line) const {
    std::string l = line + "\n";
    [[maybe_unused]] ssize_t n = write(fd_, l.data(), l.size());
  }

 private:
  int fd_;
};

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class PtyChild {
 public:
  // Runs `body` in a child process with a new pty of `cols` x `rows` as its
  // controlling terminal and TERM set to `term` (a null `term` runs it with
  // no controlling terminal at all).
  PtyChild(int cols, int rows, const char* term,
           const std::function<void(const Log&)>& body) {
    struct winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    tcgetattr(slave_, &initial_);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    log_ = pipe_fds[0];
    // Nothing buffered may be written twice by a child that calls exit().
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      close(log_);
      setsid();
      if (term != nullptr) {
        ioctl(slave_, TIOCSCTTY, 0);
        setenv("TERM", term, 1);
      }
      close(slave_);
      unsetenv("COLORTERM");
      body(Log(pipe_fds[1]));
      _exit(0);
    }
    close(pipe_fds[1]);
  }

  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, log_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The user's keyboard.
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // The terminal window closes.
  void HangUp() {
    close(master_);
    master_ = -1;
  }

  void Resize(int cols, int rows) {
    struct winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Waits until the terminal has been sent `text`.
  bool WaitOutput(std::string_view text) {
    return WaitUntil([&] { return output_.find(text) != std::string::npos; });
  }
  // Waits until the child has logged `line`.
  bool WaitLog(std::string_view line) {
    std::string l = std::string(line) + "\n";
    return WaitUntil([&] { return log_text_.find(l) != std::string::npos; });
  }

  // Waits for the child to end; returns its wait status.
  int Finish() {
    int status = -1;
    WaitUntil([&] {
      reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
      return reaped_;
    });
    if (!reaped_) ADD_FAILURE() << "the child did not end";
    Read(0);
    return status;
  }

  const std::string& output() const { return output_; }
  const std::string& log() const { return log_text_; }
  const termios& initial_termios() const { return initial_; }
  termios current_termios() const {
    termios t;
    tcgetattr(slave_, &t);
    return t;
  }
  pid_t pid() const { return pid_; }

 private:
  // Takes in what the child sent, waiting up to `timeout_ms` for it.
  void Read(int timeout_ms) {
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {log_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    char buf[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) output_.append(buf, static_cast<size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      ssize_t n = read(log_, buf, sizeof buf);
      if (n > 0) log_text_.append(buf, static_cast<size_t>(n));
    }
  }

  bool WaitUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Read(50);
    }
    Read(0);
    return true;
  }

  int master_ = -1;
  int slave_ = -1;  // kept open here so the pty outlives the child
  int log_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios initial_{};
  std::string output_;
  std::string log_text_;
};

TermTraits Xterm() { return TermTraits::FromEnv("xterm", nullptr); }

TEST(TtyTerminalTest, KeysBreaksAndTheTerminalGivenBack) {
  PtyChild child(80, 25, "xterm", [](const Log& log) {
    int fd = open("/dev/tty", O_RDWR);
    termios before;
    tcgetattr(fd, &before);
    {
      std::string error;
      std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
      if (!tty) return log("open failed: " + error);
      tty->Show(Hello(), Cursor{});
      log("shown");
      log(tty->WaitForKey(1000) ? "key waiting" : "no key");
      log("peek " + std::to_string(tty->PeekKey()));
      for (int i = 0; i < 3; ++i) log("read " + std::to_string(tty->ReadKey()));
      // Ctrl-C as a key, then SIGINT: each reads as 0 once and is taken once.
      for (int i = 0; i < 2; ++i) {
        log("read " + std::to_string(tty->ReadKey()));
        log(std::string("break ") + (tty->TakeBreak() ? "yes" : "no"));
        log(std::string("break ") + (tty->TakeBreak() ? "yes" : "no"));
      }
      log("read " + std::to_string(tty->ReadKey()));  // a lone Esc
      log("peek " + std::to_string(tty->PeekKey()));
    }
    termios after;
    tcgetattr(fd, &after);
    log(SameTermios(before, after) ? "termios restored" : "termios changed");
  });
  ASSERT_TRUE(child.WaitLog("shown")) << child.log();
  child.Type("\x1b[13;5ux\xc3\xa9");
  ASSERT_TRUE(child.WaitLog("read 130")) << child.log();
  child.Type("\x03");
  ASSERT_TRUE(child.WaitLog("read 0")) << child.log();
  ASSERT_TRUE(child.WaitLog("break no")) << child.log();
  kill(child.pid(), SIGINT);
  ASSERT_TRUE(child.WaitLog("read 0\nbreak yes\nbreak no\nread 0\nbreak yes"))
      << child.log();
  child.Type("\x1b");
  int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child.log(),
            "shown\n"
            "key waiting\n"
            "peek 280\n"
            "read 280\n"
            "read 120\n"
            "read 130\n"
            "read 0\nbreak yes\nbreak no\n"
            "read 0\nbreak yes\nbreak no\n"
            "read 256\n"
            "peek 0\n"
            "termios restored\n");
  const std::string& out = child.output();
  EXPECT_TRUE(out.starts_with(StartBytes(Xterm())));
  EXPECT_TRUE(out.ends_with(EndBytes(Xterm(), false, false)));
  EXPECT_NE(out.find("HELLO"), std::string::npos);
}

TEST(TtyTerminalTest, AProgramThatPeeksAfterEveryLineSeesTheKeyTyped) {
  // The report's loop: a peek and an unchanged screen after every line,
  // millions of times. The peek looks at the terminal only now and then,
  // yet a key typed meanwhile is seen, and a break too.
  PtyChild child(80, 25, "xterm", [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    if (!tty) return log("open failed: " + error);
    const Grid grid = Hello();
    tty->Show(grid, Cursor{});
    log("peeking");
    const auto until = std::chrono::steady_clock::now() + kPatience;
    int16_t code = 0;
    while (code == 0 && std::chrono::steady_clock::now() < until) {
      tty->Show(grid, Cursor{});
      code = tty->PeekKey();
    }
    log("peek " + std::to_string(code));
    log("read " + std::to_string(tty->ReadKey()));
    bool broke = false;
    while (!broke && std::chrono::steady_clock::now() < until) {
      tty->Show(grid, Cursor{});
      broke = tty->TakeBreak();
    }
    log(broke ? "break" : "no break");
  });
  ASSERT_TRUE(child.WaitLog("peeking")) << child.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  child.Type("q");
  ASSERT_TRUE(child.WaitLog("read 113")) << child.log();
  kill(child.pid(), SIGINT);
  ASSERT_TRUE(child.WaitLog("break")) << child.log();
  child.Finish();
  EXPECT_EQ(child.log(), "peeking\npeek 113\nread 113\nbreak\n");
}

TEST(TtyTerminalTest, PastesComeAsOneInputAndALostEndMarkerTimesOut) {
  PtyChild child(80, 25, "xterm", [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    if (!tty) return log("open failed: " + error);
    tty->Show(Hello(), Cursor{});
    log("shown");
    for (int i = 0; i < 4; ++i) {
      int16_t code = tty->ReadKey();
      log(code == key::kPasted ? "paste " + tty->TakePaste()
                               : "key " + std::to_string(code));
    }
  });
  ASSERT_TRUE(child.WaitLog("shown")) << child.log();
  child.Type("\x1b[200~a\r\nb\x1b[20");  // the end marker comes in two parts
  child.Type("1~\r\x1b[200~cut off");
  // A second after its last byte the paste without an end marker ends, and
  // what is typed then is keys again.
  ASSERT_TRUE(child.WaitLog("paste cut off")) << child.log();
  child.Type("\r");
  int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child.log(),
            "shown\npaste a\nb\nkey 257\npaste cut off\nkey 257\n");
  EXPECT_TRUE(child.output().starts_with(StartBytes(Xterm())));
}

// The program's side of an end from outside: reads keys (taking its time
// over the first, as a save would) until Ctrl-Esc, looks at the keys once
// more, "closes its files", gives the terminal back and ends by the signal.
void RunUntilEnded(const Log& log) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would dump one
  std::string error;
  std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
  if (!tty) return log("open failed: " + error);
  tty->Show(Hello(), Cursor{true, 5, 11, true});  // a shaped cursor
  tty->Beep(150, 16);
  log("shown");
  for (int16_t code; (code = tty->ReadKey()) != key::kCtrlEsc;) {
    log("read " + std::to_string(code));
    usleep(300'000);
    log("done with " + std::to_string(code));
  }
  log("read Ctrl-Esc");
  const int16_t again = tty->ReadKey();
  const int16_t peek = tty->PeekKey();
  const bool waiting = tty->WaitForKey(100'000);
  log("then " + std::to_string(again) + " " + std::to_string(peek) +
      (waiting ? " waiting" : " none") + (tty->Ending() ? " ending" : ""));
  const int sig = tty->EndingSignal();
  log("files closed, signal " + std::to_string(sig));
  tty.reset();
  EndBySignal(sig);
  log("not ended");
}

// SIGTERM, SIGHUP and SIGQUIT end the run as Quit does: the key in hand is
// finished, every key read after it is Ctrl-Esc, and the process ends with
// the signal once the program is done, the terminal given back first.
TEST(TtyTerminalTest, TerminatingSignalsEndTheRunAsQuitDoes) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    PtyChild child(80, 25, "xterm", RunUntilEnded);
    ASSERT_TRUE(child.WaitLog("shown")) << child.log();
    EXPECT_FALSE(SameTermios(child.initial_termios(), child.current_termios()));
    child.Type("x");
    ASSERT_TRUE(child.WaitLog("read 120")) << child.log();
    kill(child.pid(), sig);
    int status = child.Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(child.log(),
              "shown\nread 120\ndone with 120\nread Ctrl-Esc\n"
              "then 279 279 waiting ending\n"
              "files closed, signal " +
                  std::to_string(sig) + "\n");
    EXPECT_TRUE(SameTermios(child.initial_termios(), child.current_termios()));
    EXPECT_TRUE(child.output().ends_with(EndBytes(Xterm(), true, false)));
  }
}

TEST(TtyTerminalTest, TheCursorStyleReportedAtTheStartIsPutBack) {
  // The terminal answers the style query (a steady underline, 4) and the
  // device attributes; the program shapes its cursor, and at the end puts
  // back the reported style rather than the terminal's default. Without an
  // answer the end is the default's, as the signal test above shows.
  auto until_enter = [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    if (!tty) return log("open failed: " + error);
    tty->Show(Hello(), Cursor{true, 5, 11, true});
    log("shown");
    log("read " + std::to_string(tty->ReadKey()));
    tty->ReadKey();
  };
  for (int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig == 0 ? "normal end" : "SIGTERM");
    using Body = std::function<void(const Log&)>;
    PtyChild child(80, 25, "xterm",
                   sig == 0 ? Body(until_enter) : Body(RunUntilEnded));
    ASSERT_TRUE(child.WaitLog("shown")) << child.log();
    EXPECT_NE(child.output().find(kCursorStyleQuery), std::string::npos);
    child.Type("\x1bP1$r4 q\x1b\\\x1b[?64;1;2cx");
    ASSERT_TRUE(child.WaitLog("read 120")) << child.log();
    if (sig == 0) {
      child.Type("\r");
    } else {
      kill(child.pid(), sig);
    }
    child.Finish();
    EXPECT_TRUE(child.output().ends_with(EndBytes(Xterm(), false, false) +
                                         CursorStyleBytes(4)))
        << child.output().substr(child.output().size() - 40);
  }
}

// A terminal that hangs up ends the run the same way, as SIGHUP.
TEST(TtyTerminalTest, HangupEndsTheRunAsSighup) {
  PtyChild child(80, 25, "xterm", RunUntilEnded);
  ASSERT_TRUE(child.WaitLog("shown")) << child.log();
  child.HangUp();
  int status = child.Finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  EXPECT_EQ(child.log(),
            "shown\nread Ctrl-Esc\nthen 279 279 waiting ending\n"
            "files closed, signal " +
                std::to_string(SIGHUP) + "\n");
}

TEST(TtyTerminalTest, RestoreTerminalGivesItBackBeforeTheEnd) {
  PtyChild child(80, 25, "xterm", [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    if (!tty) return log("open failed: " + error);
    tty->Show(Hello(), Cursor{});
    RestoreTerminal();
    RestoreTerminal();
    Grid changed = Hello();
    changed[0][0].ch = '#';
    tty->Show(changed, Cursor{});  // dropped: the terminal is not ours
    log("restored");
    // The fatal-error path exits without running destructors.
    std::exit(255);
  });
  int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
  EXPECT_EQ(child.log(), "restored\n");
  EXPECT_TRUE(SameTermios(child.initial_termios(), child.current_termios()));
  const std::string& out = child.output();
  std::string end = EndBytes(Xterm(), false, false);
  EXPECT_TRUE(out.ends_with(end));
  EXPECT_EQ(out.find(end), out.size() - end.size()) << "given back twice";
}

TEST(TtyTerminalTest, TooSmallTerminalWaitsForAResize) {
  PtyChild child(70, 20, "xterm", [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    if (!tty) return log("open failed: " + error);
    tty->Show(Hello(), Cursor{});
    log("shown");
  });
  ASSERT_TRUE(
      child.WaitOutput("Lintel needs 80 x 25; this terminal is 70 x 20"))
      << child.output();
  EXPECT_EQ(child.output().find("HELLO"), std::string::npos);
  EXPECT_EQ(child.log(), "");
  child.Resize(79, 25);
  ASSERT_TRUE(child.WaitOutput("this terminal is 79 x 25")) << child.output();
  child.Resize(100, 30);
  int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child.log(), "shown\n");
  EXPECT_NE(child.output().find("HELLO"), std::string::npos);
}

TEST(TtyTerminalTest, LinuxConsoleGetsNoKeyboardProtocolRequests) {
  PtyChild child(80, 25, "linux", [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    if (!tty) return log("open failed: " + error);
    tty->Show(Hello(), Cursor{true, 1, 1, false});
    tty->Beep(150, 16);
    log("shown");
  });
  int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child.log(), "shown\n");
  const std::string& out = child.output();
  EXPECT_EQ(out.find_first_of("<>"), std::string::npos);
  EXPECT_NE(out.find("\x1b[10;150]\x1b[11;160]\a"), std::string::npos);
  TermTraits console = TermTraits::FromEnv("linux", nullptr);
  EXPECT_TRUE(out.ends_with(EndBytes(console, true, true)));
}

TEST(TtyTerminalTest, NoTerminalFailsWithAMessage) {
  PtyChild child(80, 25, nullptr, [](const Log& log) {
    std::string error;
    std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
    log(tty ? "opened" : error);
  });
  int status = child.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(child.log().starts_with(
      "Lintel needs a terminal: cannot open /dev/tty: "))
      << child.log();
}

}  // namespace
}  // namespace lintel::screen
