// The real terminal: /dev/tty in raw mode on the alternate screen, the grid
// drawn with ANSI sequences (ansi_writer.h), keys decoded by KeyDecoder.
//
//   std::string error;
//   std::unique_ptr<TtyTerminal> tty = OpenTty(&error);
//   if (!tty) { std::fprintf(stderr, "lintel: %s\n", error.c_str()); ... }
//
// The terminal is given back exactly as it was found (termios, cursor,
// main screen, keyboard modes) when the TtyTerminal is destroyed, when
// RestoreTerminal() is called, and at exit(). SIGINT (which the keyboard no
// longer sends, as Ctrl-C arrives as a key) counts as Ctrl-Break. SIGHUP,
// SIGTERM and SIGQUIT, and a terminal that hangs up, end the program as Quit
// does: the key in hand is finished, then every key read gives Ctrl-Esc
// (Terminal::Ending), and once the program has unwound and closed its files
// it ends with the signal (EndingSignal, EndBySignal):
//
//   ... run the program, close the files ...
//   const int sig = tty->EndingSignal();
//   tty.reset();
//   if (sig != 0) EndBySignal(sig);
//
// Insert mode shows a block cursor, overwrite an underline; the cursor
// style the terminal reports at the start is put back at the end (its
// default where it reports none). A terminal
// smaller than 80 x 25 shows a message saying so, and Show, ReadKey and
// WaitForKey wait until it is made large enough; keys typed meanwhile are
// dropped (Ctrl-C still counts). A larger one shows the screen at its top
// left. Esc alone counts once no further byte has come for 50 ms. A paste
// ends at its end marker, or once no byte has come for a second (a marker
// lost must not swallow every later key).
#ifndef LINTEL_SCREEN_TERMINAL_TTY_TERMINAL_H_
#define LINTEL_SCREEN_TERMINAL_TTY_TERMINAL_H_

#include <memory>
#include <string>

#include "screen/terminal/terminal.h"

namespace lintel::screen {

class TtyTerminal final : public Terminal {
 public:
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  void Show(const Grid& grid, const Cursor& cursor) override;
  int16_t ReadKey() override;
  std::string TakePaste() override;
  int16_t PeekKey() override;
  bool WaitForKey(int32_t hundredths) override;
  void Beep(int hz, int hundredths) override;
  bool TakeBreak() override;
  bool Ending() const override;

  // SIGHUP, SIGTERM or SIGQUIT when one came (a hangup counts as SIGHUP),
  // looking at those pending now first; 0 when none did.
  int EndingSignal();

 private:
  struct Impl;
  explicit TtyTerminal(std::unique_ptr<Impl> impl);
  friend std::unique_ptr<TtyTerminal> OpenTty(std::string* error);

  std::unique_ptr<Impl> impl_;
};

// Takes over the controlling terminal. Returns null with a message in
// `error` when there is none (or it cannot be set up), or when a
// TtyTerminal is already open; the terminal is then left untouched.
std::unique_ptr<TtyTerminal> OpenTty(std::string* error);

// Gives the terminal back now, exactly as it was found, if a TtyTerminal
// holds it; later output of that TtyTerminal is dropped. For the fatal-error
// path: call it before writing to stderr and exiting. Safe to call more than
// once, and when no terminal is open.
void RestoreTerminal();

// Gives the terminal back and ends the process with `sig`'s default action,
// so that the parent sees the signal's usual status.
void EndBySignal(int sig);

}  // namespace lintel::screen

#endif  // LINTEL_SCREEN_TERMINAL_TTY_TERMINAL_H_
