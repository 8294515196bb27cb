// One printed document on its way to the printer seam, and everything the
// operator sees of it: the text comes in sections, goes out in large blocks,
// and no wait on the device can take the keyboard away.
//
// - Ctrl-Esc acts at the next line, also while the device is waited on or
//   the device-error box is up: what the device has not taken yet is cut at
//   the first line it has not passed, and the page is finished there as far
//   as the device still takes it (kStopGrace).
// - A device that takes nothing for the program's give-up time
//   (Program::printer_give_up) shows the box; row 25 says that the program
//   waits after half a second.
// - One fault, one box: after Ignore or Fail the section that failed is left
//   out, and so is every later one the same fault goes on costing, without
//   another box; the device is only tried now and then, never waited on,
//   until it takes bytes again. A listing with parts left out does not
//   replace a file (Printer::Close).
// - A program ended from outside gives Ctrl-Esc to every look at the
//   keyboard: the report leaves by the same stop, at once.
// - Retry goes on where the device stopped, or, when the job itself is lost
//   (Printer::JobLost, Printer::Watch), asks for the whole listing again in
//   a new job (Restarting).
// - Row 25 shows the page the device is on, then where the listing went.
#ifndef LINTEL_REPORT_PRINT_JOB_H_
#define LINTEL_REPORT_PRINT_JOB_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/printer.h"
#include "program/program.h"
#include "screen/screen.h"

namespace lintel::report {

class PrintJob final : private program::PrintWait {
 public:
  // Bytes held before they go to the printer in one Write.
  static constexpr std::size_t kBlock = 64 * 1024;
  // After a stop, how long the device may take to finish the page.
  static constexpr int32_t kStopGrace = 100;  // hundredths

  // Where the listing stands after a section: its page and the lines on
  // that page.
  struct Place {
    int32_t page = 0;
    int lines = 0;
  };

  // `p` (its screen, printer and give-up time) must outlive the job.
  // Nothing is sent until the first Send.
  explicit PrintJob(program::Program& p);
  // An open job that was not ended (Abort in a box) is abandoned: the
  // printer prints nothing of it. Row 25 then holds what it held before;
  // after End it says where the listing went.
  ~PrintJob();
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;

  // Adds one section to the document, opening the job first when none is
  // open; `at` is where the listing stands after it. `line`: a detail line
  // or the end section, after which the listing may be cut. Does nothing
  // once a restart is due; after a stop only the page's end should come.
  void Send(std::string_view text, Place at, bool line);

  // The look at the keyboard after each line: true once the operator has
  // asked to stop (Ctrl-Esc here, in a wait or in the box) or the listing
  // must start again (Restarting). Other keys are taken and dropped.
  bool Interrupted();
  bool Restarting() const { return restart_; }

  // After a stop: cuts what the device has not taken at the first line it
  // has not passed and returns where the listing stands there, or `now` when
  // nothing was cut.
  Place Cut(Place now);

  // Sends what is held and ends the job; then row 25 says where the listing
  // went. A Retry that needs the whole listing again leaves Restarting()
  // true.
  void End();

  // Forgets a lost job and everything about it, for the listing to start
  // again; Restarting() is false afterwards.
  void Restart();

 private:
  struct Mark {
    std::size_t end;  // offset in pending_ just after the section
    Place at;
    bool line;
  };
  enum class Mode : uint8_t {
    kWait,   // waits on the device, the box after the give-up time
    kProbe,  // does not wait: the device takes what it takes now
    kGrace,  // after a stop: waits up to kStopGrace
  };
  // What the operator or the waiter decided during a call.
  enum class Outcome : uint8_t { kNone, kSkip, kStop };

  bool Waiting(std::size_t sent) override;
  bool WaitingOrThrow(std::size_t sent);

  // Runs a printer call with the waiter set up, then rethrows what the
  // waiter caught (Abort, the stop box's Esc).
  template <typename Call>
  program::PrintFault Call(Mode mode, Call call);

  // Tries to open the job; false when it is not open afterwards.
  bool OpenJob();
  // Writes what is held until all of it is out, the operator stopped or
  // every section left failed. In kProbe nothing waits.
  void Push(Mode mode);
  // Leaves out the rest of the section the device is in.
  void DropSection();
  void Dropped(int32_t page);
  // The box for `fault`; also handles Ctrl-Esc in it.
  screen::DeviceAction Box(screen::DeviceFault fault);
  // A fault during the listing: the box, or nothing when it is the lasting
  // fault being skipped. True for Retry.
  bool Retry(screen::DeviceFault fault);
  // Takes the keys typed; true on Ctrl-Esc.
  bool CtrlEsc();
  void Progress(bool waiting);
  void SaveRow();
  void ShowRow(std::string_view text);
  void Abandon();
  int32_t Since(int32_t then);
  void Taken();  // sent_ moved: the page the device is on

  screen::Screen& scr_;
  program::Printer& printer_;
  const int32_t give_up_;

  bool open_ = false;
  std::string pending_;
  std::size_t sent_ = 0;  // bytes of pending_ the device has taken
  std::vector<Mark> marks_;
  std::size_t mark_ = 0;  // the first mark the device has not passed
  Place taken_;           // where the device is: the page it prints

  // The fault whose sections are being left out, after Ignore or Fail.
  std::optional<screen::DeviceFault> skipping_;
  int32_t probed_at_ = 0;
  int32_t probe_gap_ = 0;  // hundredths from one try to the next
  int32_t dropped_pages_ = 0;
  int32_t last_dropped_ = -1;

  bool stop_ = false;
  int32_t stop_at_ = 0;
  bool restart_ = false;
  std::string last_word_;  // row 25 once the report is over

  // The waiter's state during one printer call.
  Mode mode_ = Mode::kWait;
  Outcome outcome_ = Outcome::kNone;
  bool writing_ = false;
  bool in_call_ = false;
  int32_t call_start_ = 0;
  int32_t stall_start_ = 0;
  std::size_t call_sent_ = 0;
  std::exception_ptr error_;

  // Row 25.
  int32_t start_ = 0;
  int checks_ = 0;
  int32_t shown_page_ = 0;  // 0: row 25 not in use
  bool shown_waiting_ = false;
  int32_t shown_at_ = 0;
  bool row_saved_ = false;
  std::array<screen::Cell, screen::kCols> saved_row_{};
};

}  // namespace lintel::report

#endif  // LINTEL_REPORT_PRINT_JOB_H_
