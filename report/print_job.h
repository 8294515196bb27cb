// One printed document on its way to the printer seam: the text comes in
// small pieces, goes out in large blocks, and every fault the printer
// reports shows the device-error box and does what the operator chooses.
#ifndef LINTEL_REPORT_PRINT_JOB_H_
#define LINTEL_REPORT_PRINT_JOB_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "program/printer.h"
#include "screen/screen.h"

namespace lintel::report {

class PrintJob {
 public:
  // Bytes held before they go to the printer in one Write.
  static constexpr std::size_t kBlock = 64 * 1024;

  // Both must outlive the job. Nothing is sent until the first Send.
  PrintJob(screen::Screen& scr, program::Printer& printer);
  // A job that was not ended (Abort in the box, the program ending) is
  // abandoned: the printer prints nothing of it.
  ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Adds `text` to the document, opening the job first when none is open.
  // When the job cannot be opened and the operator chooses Ignore or Fail,
  // `text` is left out and the next Send tries to open again.
  void Send(std::string_view text);
  // Sends what is held and ends the job; nothing to do when none is open.
  void End();

 private:
  // Runs `call` until it works (true) or the operator lets it go with
  // Ignore or Fail (false). Abort in the box ends the program.
  template <typename Call>
  bool UntilDone(Call call);
  void Flush();

  screen::Screen& scr_;
  program::Printer& printer_;
  std::string block_;
  bool open_ = false;
};

}  // namespace lintel::report

#endif  // LINTEL_REPORT_PRINT_JOB_H_
