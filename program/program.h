// The program's shared state: the screen service, the door file LN with its
// one record and memo buffer, and the globals the procedures talk through.
// Every procedure receives it; nothing lives at namespace scope, so a test can
// run the whole program several times in one process.
#ifndef LINTEL_PROGRAM_PROGRAM_H_
#define LINTEL_PROGRAM_PROGRAM_H_

#include <array>
#include <cstdint>

#include "program/printer.h"
#include "screen/screen.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/terminal.h"
#include "store/base/file_system.h"
#include "store/door_file.h"

namespace lintel::program {

// Not copied or moved: LN's disk-fault handler shows its box on `scr`.
// The record actions of ACTION_CODE, with the numbers they have always had.
enum class Action : int16_t { kNone = 0, kAdd = 1, kChange = 2, kDelete = 3 };

struct Program {
  // All three must outlive the Program.
  Program(screen::Terminal& terminal, screen::Clock& clock,
          store::FileSystem& fs);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  screen::Screen scr;  // the screen every procedure draws on
  store::DoorFile LN;  // the door file: LN.DAT, its two keys and LN.MEM
  // The record action a list asks of the update form; the form sets kNone
  // once it has done the file operation.
  Action ACTION_CODE = Action::kNone;
  // The update form's message line, kept between calls.
  std::array<char, 30> ACTION_MESSAGE;
  // Where the master list goes; set by main and the test harness, outlives
  // the Program.
  Printer* printer = nullptr;
  // Hundredths of a second that the printer may take nothing (or the
  // spooler not answer) before the device-error box says so.
  int32_t printer_give_up = 3000;
};

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_PROGRAM_H_
