// lintel: the door catalogue. Run bare, the full-screen program; each option
// is a command that does one job and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/exchange_commands.h"
#include "app/open_files.h"
#include "app/store_commands.h"
#include "lintel_version.h"
#include "report/printers.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/tty_terminal.h"
#include "store/base/file_system.h"
#include "store/base/status.h"

namespace {

constexpr char kUsage[] =
    "Usage: lintel [--help | --version | --check | --repair |\n"
    "               --export FILE | --import FILE]\n"
    "Keeps the catalogue of a bulletin board's doors in LN.DAT, LN.K01,\n"
    "LN.K02 and LN.MEM in the current directory. Run it without arguments\n"
    "in an 80 x 25 terminal.\n"
    "  --check   read the whole catalogue and say what is damaged;\n"
    "            exit 0 when it is sound, 1 when it is damaged\n"
    "  --repair  keep the files under a dated name and write a sound\n"
    "            catalogue with every door that can be read\n"
    "  --export FILE  write every door in name order to FILE as CSV\n"
    "            (UTF-8, a header row, CR LF; - for standard output);\n"
    "            exit 0 when written, 2 when not\n"
    "  --import FILE  add the doors of the CSV file FILE (- for standard\n"
    "            input); every row is checked first and each problem is\n"
    "            listed as FILE:LINE: field: what; with any problem no door\n"
    "            is added. Exit 0 added, 1 problems in FILE, 2 the file or\n"
    "            the catalogue could not be read or written\n";

// A failure no caller can test: give the terminal back, report it and end
// at once. Nothing is unwound, so nothing more is written to the files.
[[noreturn]] void Fatal(std::string_view operation, int16_t code,
                        std::string_view text) {
  // Comes before any output, so that the report lands on the restored terminal and not on the
  // program's screen.
  lintel::screen::RestoreTerminal();
  std::fprintf(stderr, "%s\n",
               lintel::store::FatalReport(operation, code, text).c_str());
  // The hint follows only the codes that mean damaged files; other failures get the report alone.
  if (lintel::app::IsDamage(code)) std::fputs(lintel::app::kDamageHint, stderr);
  // _Exit need not flush stdio buffers, so the report is pushed out here.
  std::fflush(stderr);
  std::_Exit(255);
}

}  // namespace

// Only argv[1] is looked at as an option, by exact match. The argument checks come first, then the
// commands, each returning before a terminal is opened, so they also work in scripts and pipes.
// What is left is the bare run with the full screen.
int main(int argc, char** argv) {
  const std::string_view option = argc > 1 ? argv[1] : "";
  const bool help = option == "--help";
  const bool version = option == "--version";
  const bool check = option == "--check";
  const bool repair = option == "--repair";
  const bool exporting = option == "--export";
  const bool importing = option == "--import";
  // The first argument that is not understood: after an option (and its
  // file), whatever follows it.
  const int unexpected = exporting || importing               ? 3
                         : help || version || check || repair ? 2
                                                              : 1;
  // Checked apart from the test below, which cannot see a missing file name: with --export alone
  // argc is 2, not above 3. It also makes argv[2] valid for both commands further down.
  if ((exporting || importing) && argc < 3) {
    std::fprintf(stderr, "lintel: %s needs a file name\n%s", argv[1], kUsage);
    return 2;
  }
  // With "--check x" argc is 3 and unexpected 2, so x is named. With an unknown word alone argc is
  // 2 and unexpected 1, so the word itself is named, and so is an empty argument. "--export FILE"
  // has argc 3 and passes.
  if (argc > unexpected) {
    std::fprintf(stderr, "lintel: unexpected argument '%s'\n%s",
                 argv[unexpected], kUsage);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (version) {
    std::puts("lintel " LINTEL_VERSION);
    return 0;
  }
  if (check || repair) {
    auto fs = lintel::store::NewPosixFileSystem(".");
    return check ? lintel::app::CheckCommand(*fs, stdout, stderr)
                 : lintel::app::RepairCommand(*fs, stdout, stderr);
  }
  if (exporting || importing) {
    auto fs = lintel::store::NewPosixFileSystem(".");
    return exporting ? lintel::app::ExportCommand(*fs, argv[2], stdout, stderr)
                     : lintel::app::ImportCommand(*fs, argv[2], stdout, stdin,
                                                  stderr);
  }

  std::string error;
  auto tty = lintel::screen::OpenTty(&error);
  // No terminal, no program: the reason goes to stderr and nothing in the catalogue has been
  // opened yet.
  if (!tty) {
    std::fprintf(stderr, "lintel: %s\n", error.c_str());
    return 1;
  }
  auto clock = lintel::screen::NewSystemClock();
  auto fs = lintel::store::NewPosixFileSystem(".");
  auto printer =
      lintel::report::NewSystemPrinter(std::getenv("LINTEL_PRINTER"));
  // These three carry the outcome out of the block below, because the program and its door file
  // are gone by the time it is reported.
  int exit_code;
  bool damaged = false;
  std::string close_failure;
  {
    // The program works on the terminal, clock and file system declared above, so it lives in an
    // inner block and is destroyed before the terminal is released.
    lintel::program::Program program(*tty, *clock, *fs);
    // Set before Run, which opens the door files, so that a fatal failure during opening is
    // reported too.
    program.LN.SetFatalHandler(Fatal);
    program.printer = printer.get();
    exit_code = lintel::app::Run(program);
    // Read after Run has closed the set but while the door file still exists; the error code may
    // tell of damage even when the exit code is 0.
    damaged = lintel::app::IsDamage(program.LN.ErrorCode());
    if (exit_code == lintel::app::kCloseFailedExit) {
      close_failure = lintel::app::CloseFailure(program.LN);
    }
  }
  // The terminal object is still alive here, so without this the messages below would be written
  // into the full-screen display. A run with nothing to say skips it and leaves the terminal to
  // the reset further down.
  if (damaged || !close_failure.empty()) lintel::screen::RestoreTerminal();
  if (!close_failure.empty()) {
    std::fprintf(stderr,
                 "lintel: %s\nEvery saved door is kept; the next start "
                 "rebuilds the key files.\n",
                 close_failure.c_str());
  }
  if (damaged) std::fputs(lintel::app::kDamageHint, stderr);
  // SIGHUP, SIGTERM and SIGQUIT end the run as Quit does; the program then
  // ends with that signal, once the files are closed.
  const int ending = tty->EndingSignal();
  // The signal is fetched before this reset, which destroys the object that holds it. The reset in
  // turn comes before EndBySignal, since a process ended by a signal runs no destructors.
  tty.reset();
  if (ending != 0) lintel::screen::EndBySignal(ending);
  // Reached when no signal ended the run: 0 after a normal end, 255 when the files could not be
  // closed.
  return exit_code;
}
