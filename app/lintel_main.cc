// lintel: the door catalogue. Takes no arguments but --help and --version.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/app.h"
#include "screen/clock.h"
#include "screen/tty_terminal.h"
#include "store/file_system.h"
#include "store/status.h"

namespace {

constexpr char kUsage[] =
    "Usage: lintel [--help | --version]\n"
    "Keeps the catalogue of a bulletin board's doors in LN.DAT, LN.K01,\n"
    "LN.K02 and LN.MEM in the current directory. Run it without arguments\n"
    "in an 80 x 25 terminal.\n";

// A failure no caller can test: give the terminal back, report it and end
// at once. Nothing is unwound, so nothing more is written to the files.
[[noreturn]] void Fatal(std::string_view operation, int16_t code,
                        std::string_view text) {
  lintel::screen::RestoreTerminal();
  std::fprintf(stderr, "%s\n",
               lintel::store::FatalReport(operation, code, text).c_str());
  std::fflush(stderr);
  std::_Exit(255);
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc > 1 && std::strcmp(argv[1], "--help") == 0;
  const bool version = argc > 1 && std::strcmp(argv[1], "--version") == 0;
  // The first argument that is not understood: after --help or --version,
  // whatever follows it.
  const int unexpected = help || version ? 2 : 1;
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
    std::puts("lintel 1.0");
    return 0;
  }

  std::string error;
  auto tty = lintel::screen::OpenTty(&error);
  if (!tty) {
    std::fprintf(stderr, "lintel: %s\n", error.c_str());
    return 1;
  }
  auto clock = lintel::screen::NewSystemClock();
  auto fs = lintel::store::NewPosixFileSystem(".");
  int exit_code;
  {
    lintel::program::Program program(*tty, *clock, *fs);
    program.LN.SetFatalHandler(Fatal);
    exit_code = lintel::app::Run(program);
  }
  return exit_code;
}
