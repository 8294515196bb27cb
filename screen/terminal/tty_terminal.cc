#include "screen/terminal/tty_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>

#include "screen/terminal/ansi_writer.h"
#include "screen/terminal/key_decoder.h"
#include "screen/terminal/keys.h"

namespace lintel::screen {
namespace {

constexpr int64_t kEscapeTimeoutNs = 50'000'000;
constexpr int64_t kPasteTimeoutNs = 1'000'000'000;
// PeekKey looks at the terminal at most this often while no key is queued:
// a loop that peeks after every line it works on (the report) then costs a
// clock read, not a system call, and no operator can tell the difference.
constexpr int64_t kPeekEveryNs = 2'000'000;
constexpr int64_t kRepliesTimeoutNs = 200'000'000;

// What is needed to give the terminal back at exit() or on the fatal path,
// where no object can be reached: the one piece of static state of the
// terminal code. It is filled before the terminal is touched and read with
// async-signal-safe calls only.
struct RestoreState {
  static constexpr size_t kMaxBytes = 96;
  int fd = -1;
  struct termios saved = {};
  // EndBytes for each combination of: cursor shaped (bit 0), bell tuned
  // (bit 1).
  char bytes[4][kMaxBytes] = {};
  size_t size[4] = {};
  std::atomic<bool> armed{false};  // the terminal is ours and not given back
  std::atomic<bool> cursor_shaped{false};
  std::atomic<bool> bell_tuned{false};
  // The cursor style the terminal reported at the start, -1 not known.
  std::atomic<int> user_style{-1};
  bool open = false;  // a TtyTerminal exists (main thread only)
  bool at_exit_registered = false;
};

constinit RestoreState g_restore;

static_assert(std::atomic<bool>::is_always_lock_free,
              "the restore flags are used from signal handlers");

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing more can be shown
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe. Gives the terminal back once; later calls do nothing.
void RestoreNow() {
  if (!g_restore.armed.exchange(false)) return;
  const bool shaped = g_restore.cursor_shaped.load();
  const int style = g_restore.user_style.load();
  int which =
      (shaped && style < 0 ? 1 : 0) | (g_restore.bell_tuned.load() ? 2 : 0);
  WriteAll(g_restore.fd, g_restore.bytes[which], g_restore.size[which]);
  if (shaped && style >= 0) {
    // CursorStyleBytes(style), put together without allocating.
    char put_back[8] = {'\x1b', '['};
    size_t n = 2;
    if (style >= 10) put_back[n++] = static_cast<char>('0' + style / 10 % 10);
    put_back[n++] = static_cast<char>('0' + style % 10);
    put_back[n++] = ' ';
    put_back[n++] = 'q';
    WriteAll(g_restore.fd, put_back, n);
  }
  tcsetattr(g_restore.fd, TCSANOW, &g_restore.saved);
}

void RestoreAtExit() { RestoreTerminal(); }

sigset_t SignalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

// The signals that end the program as Quit does. They are read from the
// signalfd like SIGINT and SIGWINCH, never handled where they interrupt:
// the program unwinds through its screens, closes its files and then ends
// with the signal (EndBySignal).
bool IsEnding(uint32_t signo) {
  return signo == SIGHUP || signo == SIGTERM || signo == SIGQUIT;
}

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The clock the peeks are spaced by: coarse (a few milliseconds) and read
// without the cost of the precise one, as a loop peeks after every line.
int64_t CoarseNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Milliseconds until `deadline`, rounded up, so a wait never ends early.
int MsUntil(int64_t deadline) {
  int64_t left = deadline - NowNs();
  if (left <= 0) return 0;
  return static_cast<int>(
      std::min<int64_t>((left + 999'999) / 1'000'000, 1'000'000));
}

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), found
// without changing the program's own locale; "UTF-8" when it cannot be
// told.
std::string LocaleCodeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t{});
  if (loc == locale_t{}) return "UTF-8";
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeset;
}

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

struct TtyTerminal::Impl {
  Impl(int tty, int signals, const TermTraits& t, bool erase_is_ctrl_h)
      : fd(tty),
        sig_fd(signals),
        traits(t),
        writer(t),
        decoder({.erase_is_ctrl_h = erase_is_ctrl_h,
                 .csi_p_is_del = t.st,
                 .latin1 = t.latin1}) {}

  // Waits until input or a signal comes (at most `timeout_ms`, -1 for no
  // limit, and never past the Esc timeout of a sequence begun) and takes in
  // what came.
  void Pump(int timeout_ms);
  // Pump(0), but while nothing is pending at most every kPeekEveryNs.
  void Look();
  void ReadInput();
  void TakeSignals();
  // At the end: reads what the terminal still sends until it has answered
  // the start's queries (at most kRepliesTimeoutNs), so that no answer is
  // left for the shell to take as typed text. Signals are left pending.
  void AwaitReplies();
  void Decode(bool escape_timeout_elapsed);
  // Looks at the terminal's size: shows the too-small message, or repaints.
  void CheckSize();
  void Paint();
  void Send(const std::string& bytes);

  int fd;
  int sig_fd;
  TermTraits traits;
  AnsiWriter writer;
  KeyDecoder decoder;
  // Keys and pastes, in order; `text` holds a paste's characters.
  struct Input {
    int16_t code;
    std::string text;
  };
  std::deque<Input> keys;
  std::string paste;  // the paste ReadKey() gave last
  int64_t escape_deadline = 0;
  int64_t paste_deadline = 0;
  int64_t peeked_at = 0;  // when PeekKey last looked at the terminal
  Grid grid{};
  Cursor cursor{};
  bool have_grid = false;
  bool too_small = false;
  bool break_flag = false;    // for TakeBreak()
  bool break_wakeup = false;  // ReadKey() returns kNone once for it
  int ending_signal = 0;      // the first of SIGHUP, SIGTERM, SIGQUIT
  sigset_t old_mask{};
};

void TtyTerminal::Impl::Send(const std::string& bytes) {
  if (bytes.empty() || !g_restore.armed.load()) return;
  WriteAll(fd, bytes.data(), bytes.size());
}

void TtyTerminal::Impl::Paint() {
  if (!have_grid || too_small) return;
  Send(writer.Update(grid, cursor));
  if (writer.cursor_shaped()) g_restore.cursor_shaped.store(true);
}

void TtyTerminal::Impl::CheckSize() {
  struct winsize ws = {};
  int cols = kCols;
  int rows = kRows;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  writer.Invalidate();
  too_small = cols < kCols || rows < kRows;
  if (too_small) {
    keys.clear();
    Send(TooSmallBytes(cols, rows));
  } else {
    Paint();
  }
}

void TtyTerminal::Impl::Decode(bool escape_timeout_elapsed) {
  while (std::optional<int16_t> code = decoder.Next(escape_timeout_elapsed)) {
    if (decoder.replies().cursor_style >= 0) {
      g_restore.user_style.store(decoder.replies().cursor_style);
    }
    if (*code == KeyDecoder::kBreak) {
      break_flag = true;
      break_wakeup = true;
    } else if (!too_small) {
      keys.push_back(
          {*code, *code == key::kPasted ? decoder.TakePaste() : std::string()});
    }
  }
}

void TtyTerminal::Impl::ReadInput() {
  uint8_t buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    decoder.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    escape_deadline = NowNs() + kEscapeTimeoutNs;
    paste_deadline = NowNs() + kPasteTimeoutNs;
    Decode(false);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // The terminal hung up: no key can come any more. The program ends as a
  // hangup ends it, even where SIGHUP itself was left blocked.
  if (ending_signal == 0) ending_signal = SIGHUP;
}

void TtyTerminal::Impl::AwaitReplies() {
  if (traits.linux_console || ending_signal != 0) return;
  const int64_t give_up = NowNs() + kRepliesTimeoutNs;
  while (g_restore.armed.load() && !decoder.replies().answered) {
    struct pollfd tty = {fd, POLLIN, 0};
    const int wait = MsUntil(give_up);
    if (wait == 0 || poll(&tty, 1, wait) <= 0) return;
    uint8_t buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    decoder.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    while (decoder.Next(false)) {
    }
  }
}

void TtyTerminal::Impl::TakeSignals() {
  struct signalfd_siginfo info;
  bool resized = false;
  while (read(sig_fd, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGINT) {
      break_flag = true;
      break_wakeup = true;
    } else if (info.ssi_signo == SIGWINCH) {
      resized = true;
    } else if (IsEnding(info.ssi_signo) && ending_signal == 0) {
      ending_signal = static_cast<int>(info.ssi_signo);
    }
  }
  if (resized) CheckSize();
}

void TtyTerminal::Impl::Pump(int timeout_ms) {
  int wait = timeout_ms;
  if (decoder.Pending() || decoder.InPaste()) {
    int left = MsUntil(decoder.InPaste() ? paste_deadline : escape_deadline);
    wait = wait < 0 ? left : std::min(wait, left);
  }
  // Once ending, a hung-up terminal would wake every poll at once.
  if (ending_signal != 0) wait = 0;
  struct pollfd fds[2] = {{fd, POLLIN, 0}, {sig_fd, POLLIN, 0}};
  int n = poll(fds, 2, wait);
  if (n < 0) return;  // EINTR: the caller looks again
  if (fds[1].revents & POLLIN) TakeSignals();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput();
  if (decoder.Pending() && NowNs() >= escape_deadline) Decode(true);
  if (decoder.InPaste() && NowNs() >= paste_deadline) {
    decoder.EndPaste();
    Decode(false);
  }
}

void TtyTerminal::Impl::Look() {
  if (keys.empty() && !break_flag && !decoder.Pending() && !decoder.InPaste()) {
    const int64_t now = CoarseNowNs();
    if (now - peeked_at < kPeekEveryNs) return;
    peeked_at = now;
  }
  Pump(0);
}

TtyTerminal::TtyTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TtyTerminal::~TtyTerminal() {
  Impl& s = *impl_;
  s.AwaitReplies();
  RestoreNow();
  // Take any SIGINT or SIGWINCH still pending, so unblocking them does not
  // deliver them to their default action now that the program is done. A
  // SIGHUP, SIGTERM or SIGQUIT still pending stays so, and ends the program
  // as it would have without the terminal once the old mask is back.
  sigset_t quiet = SignalSet({SIGINT, SIGWINCH});
  struct timespec now = {0, 0};
  while (sigtimedwait(&quiet, nullptr, &now) > 0) {
  }
  close(s.sig_fd);
  close(s.fd);
  g_restore.fd = -1;
  g_restore.open = false;
  sigprocmask(SIG_SETMASK, &s.old_mask, nullptr);
}

void TtyTerminal::Show(const Grid& grid, const Cursor& cursor) {
  Impl& s = *impl_;
  // Polling loops show an unchanged screen after every line they work on.
  if (s.have_grid && !s.too_small && cursor == s.cursor &&
      std::memcmp(&s.grid, &grid, sizeof grid) == 0) {
    return;
  }
  s.grid = grid;
  s.cursor = cursor;
  s.have_grid = true;
  while (s.too_small && s.ending_signal == 0) s.Pump(-1);
  s.Paint();
}

int16_t TtyTerminal::ReadKey() {
  Impl& s = *impl_;
  for (;;) {
    if (s.ending_signal != 0) return key::kCtrlEsc;
    if (s.break_wakeup) {
      s.break_wakeup = false;
      return key::kNone;
    }
    if (!s.too_small && !s.keys.empty()) {
      Impl::Input input = std::move(s.keys.front());
      s.keys.pop_front();
      s.paste = std::move(input.text);
      return input.code;
    }
    s.Pump(-1);
  }
}

std::string TtyTerminal::TakePaste() { return std::move(impl_->paste); }

int16_t TtyTerminal::PeekKey() {
  Impl& s = *impl_;
  s.Look();
  if (s.ending_signal != 0) return key::kCtrlEsc;
  return s.too_small || s.keys.empty() ? key::kNone : s.keys.front().code;
}

bool TtyTerminal::WaitForKey(int32_t hundredths) {
  Impl& s = *impl_;
  int64_t deadline = NowNs() + static_cast<int64_t>(hundredths) * 10'000'000;
  for (;;) {
    if (s.ending_signal != 0) return true;
    if (s.too_small) {
      s.Pump(-1);
      continue;
    }
    if (s.break_flag || !s.keys.empty()) return true;
    int left = MsUntil(deadline);
    if (left == 0) {
      s.Pump(0);
      return s.break_flag || (!s.too_small && !s.keys.empty());
    }
    s.Pump(left);
  }
}

void TtyTerminal::Beep(int hz, int hundredths) {
  Impl& s = *impl_;
  s.Send(BellBytes(s.traits, hz, hundredths));
  if (s.traits.linux_console) g_restore.bell_tuned.store(true);
}

bool TtyTerminal::TakeBreak() {
  Impl& s = *impl_;
  s.Look();
  bool pressed = s.break_flag;
  s.break_flag = false;
  return pressed && s.ending_signal == 0;
}

bool TtyTerminal::Ending() const { return impl_->ending_signal != 0; }

int TtyTerminal::EndingSignal() {
  Impl& s = *impl_;
  s.TakeSignals();
  return s.ending_signal;
}

std::unique_ptr<TtyTerminal> OpenTty(std::string* error) {
  if (g_restore.open) {
    *error = "the terminal is already in use";
    return nullptr;
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = ErrnoText("Lintel needs a terminal: cannot open /dev/tty");
    return nullptr;
  }
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    *error = ErrnoText("Lintel needs a terminal: /dev/tty");
    close(fd);
    return nullptr;
  }
  TermTraits traits = TermTraits::FromEnv(
      std::getenv("TERM"), std::getenv("COLORTERM"), LocaleCodeset().c_str(),
      std::getenv("TMUX") != nullptr);

  // Every signal the program acts on is read from a signalfd, so it wakes
  // the key wait without any state of its own.
  sigset_t old_mask;
  sigset_t wake = SignalSet({SIGINT, SIGWINCH, SIGHUP, SIGTERM, SIGQUIT});
  sigprocmask(SIG_BLOCK, &wake, &old_mask);
  int sig_fd = signalfd(-1, &wake, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sig_fd < 0) {
    *error = ErrnoText("cannot set up the terminal's signals");
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    close(fd);
    return nullptr;
  }

  auto impl = std::make_unique<TtyTerminal::Impl>(fd, sig_fd, traits,
                                                  saved.c_cc[VERASE] == 0x08);
  impl->old_mask = old_mask;

  g_restore.fd = fd;
  g_restore.saved = saved;
  for (int which = 0; which < 4; ++which) {
    std::string end = EndBytes(traits, which & 1, which & 2);
    size_t size = std::min(end.size(), RestoreState::kMaxBytes);
    std::memcpy(g_restore.bytes[which], end.data(), size);
    g_restore.size[which] = size;
  }
  g_restore.cursor_shaped.store(false);
  g_restore.bell_tuned.store(false);
  g_restore.user_style.store(-1);
  g_restore.open = true;
  if (!g_restore.at_exit_registered) {
    std::atexit(RestoreAtExit);
    g_restore.at_exit_registered = true;
  }

  struct termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;  // reads never block: poll() does the waiting
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    *error = ErrnoText("cannot put the terminal in raw mode");
    // The destructor puts the signals back; the terminal was not changed.
    TtyTerminal unused(std::move(impl));
    return nullptr;
  }
  g_restore.armed.store(true);
  impl->Send(StartBytes(traits));
  impl->CheckSize();
  return std::unique_ptr<TtyTerminal>(new TtyTerminal(std::move(impl)));
}

void RestoreTerminal() { RestoreNow(); }

void EndBySignal(int sig) {
  RestoreNow();
  std::fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t only = SignalSet({sig});
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

}  // namespace lintel::screen
