#include "report/print_job.h"

#include <algorithm>

#include "screen/picture.h"
#include "screen/terminal/clock.h"
#include "screen/terminal/keys.h"

namespace lintel::report {
namespace {

using program::PrintFault;
using screen::DeviceAction;
using screen::DeviceFault;

// Row 25 shows how far the device is once the report has run this long...
constexpr int32_t kProgressAfter = 50;  // hundredths
// ...and is brought up to date at most this often.
constexpr int32_t kProgressEvery = 25;
// A wait this long says so on row 25.
constexpr int32_t kWaitingAfter = 50;
// The clock is read at every this many looks at the keyboard.
constexpr int kClockEvery = 128;
// While a lasting fault is skipped, the device is tried again at most this
// often; after a try that would have had to wait (which counts as the same
// fault), only after kProbeAfterWait, so that tries cost next to nothing.
constexpr int32_t kProbeEvery = 5;
constexpr int32_t kProbeAfterWait = 100;

}  // namespace

PrintJob::PrintJob(program::Program& p)
    : scr_(p.scr), printer_(*p.printer), give_up_(p.printer_give_up) {
  pending_.reserve(kBlock + 4096);
  start_ = scr_.ClockTicks();
}

PrintJob::~PrintJob() {
  if (open_) printer_.Abandon();
  if (!last_word_.empty()) {
    ShowRow(last_word_);
  } else if (row_saved_) {
    for (int col = 1; col <= screen::kCols; ++col) {
      const screen::Cell cell = saved_row_[col - 1];
      scr_.SetColourOverride((cell.attr & 0x0F) | (cell.attr & 0x80 ? 16 : 0),
                             (cell.attr >> 4) & 0x07);
      scr_.Show(screen::kRows, col,
                std::string_view(reinterpret_cast<const char*>(&cell.ch), 1));
    }
    scr_.ClearColourOverride();
  }
  scr_.Flush();
}

int32_t PrintJob::Since(int32_t then) {
  return screen::HundredthsSince(then, scr_.ClockTicks());
}

// --- The waiter ---

bool PrintJob::Waiting(std::size_t sent) {
  try {
    return WaitingOrThrow(sent);
  } catch (...) {
    // Abort in the box or Esc in the stop box: not through the printer's
    // own code (a C library); Call throws it again.
    error_ = std::current_exception();
    return false;
  }
}

bool PrintJob::WaitingOrThrow(std::size_t sent) {
  if (sent != call_sent_) {
    call_sent_ = sent;
    stall_start_ = scr_.ClockTicks();
  }
  switch (mode_) {
    case Mode::kProbe:
      outcome_ = Outcome::kSkip;
      probe_gap_ = kProbeAfterWait;
      return false;
    case Mode::kGrace:
      // A second Ctrl-Esc gives the page up at once.
      return !CtrlEsc() && Since(stop_at_) < kStopGrace;
    case Mode::kWait:
      break;
  }
  if (CtrlEsc()) {
    stop_ = true;
    stop_at_ = scr_.ClockTicks();
    outcome_ = Outcome::kStop;
    return false;
  }
  Progress(Since(call_start_) >= kWaitingAfter);
  if (Since(stall_start_) < give_up_) return true;
  // Bytes that do not go out: the printer is off-line; a request that is
  // not answered: the spooler is not ready.
  const DeviceFault fault =
      writing_ ? DeviceFault::kGeneral : DeviceFault::kNotReady;
  switch (Box(fault)) {
    case DeviceAction::kRetry:
      stall_start_ = scr_.ClockTicks();
      return true;
    case DeviceAction::kStop:
      outcome_ = Outcome::kStop;
      return false;
    default:
      outcome_ = Outcome::kSkip;
      return false;
  }
}

template <typename F>
PrintFault PrintJob::Call(Mode mode, F call) {
  mode_ = mode;
  outcome_ = Outcome::kNone;
  call_start_ = stall_start_ = scr_.ClockTicks();
  call_sent_ = 0;
  const PrintFault fault = call();
  mode_ = Mode::kWait;
  writing_ = false;
  if (error_) {
    std::exception_ptr error = error_;
    error_ = nullptr;
    std::rethrow_exception(error);
  }
  return fault;
}

bool PrintJob::CtrlEsc() {
  while (scr_.KeyWaiting() != 0) {
    scr_.WaitKey();
    if (scr_.LastKey() == screen::key::kCtrlEsc) return true;
  }
  return false;
}

DeviceAction PrintJob::Box(DeviceFault fault) {
  const std::string name =
      program::ShortName(printer_.Name(), program::Printer::kNameWidth);
  const DeviceAction action = scr_.DeviceErrorBox(
      {.device = name, .printer = true, .fault = fault, .stoppable = true});
  if (action == DeviceAction::kRetry) {
    skipping_.reset();
  } else if (action == DeviceAction::kStop) {
    stop_ = true;
    stop_at_ = scr_.ClockTicks();
  } else {
    // The first try after the box comes at once.
    skipping_ = fault;
    probed_at_ = scr_.ClockTicks();
    probe_gap_ = 0;
  }
  return action;
}

bool PrintJob::Retry(DeviceFault fault) {
  if (skipping_ == fault) return false;  // the lasting fault: no new box
  return Box(fault) == DeviceAction::kRetry;
}

// --- The document ---

bool PrintJob::OpenJob() {
  for (;;) {
    if (skipping_ && Since(probed_at_) < probe_gap_) return false;
    probe_gap_ = kProbeEvery;
    const PrintFault fault = Call(skipping_ ? Mode::kProbe : Mode::kWait,
                                  [this] { return printer_.Open(*this); });
    // The next try counts from the end of this one, however long it took.
    probed_at_ = scr_.ClockTicks();
    if (!fault) {
      open_ = true;
      skipping_.reset();
      return true;
    }
    if (outcome_ != Outcome::kNone || stop_ || !Retry(*fault)) return false;
  }
}

void PrintJob::Send(std::string_view text, Place at, bool line) {
  if (restart_) return;
  if (!open_) {
    if (stop_) return;
    if (!OpenJob()) {
      if (!stop_) Dropped(at.page);
      return;
    }
  }
  pending_.append(text);
  marks_.push_back({pending_.size(), at, line});
  if (line && pending_.size() >= kBlock) {
    Push(stop_ ? Mode::kGrace : Mode::kWait);
  }
}

void PrintJob::Taken() {
  while (mark_ < marks_.size() && marks_[mark_].end <= sent_) {
    taken_ = marks_[mark_].at;
    ++mark_;
  }
}

void PrintJob::Dropped(int32_t page) {
  page = std::max(page, 1);
  if (page != last_dropped_) ++dropped_pages_;
  last_dropped_ = page;
}

void PrintJob::DropSection() {
  if (mark_ >= marks_.size()) return;
  Dropped(marks_[mark_].at.page);
  sent_ = marks_[mark_].end;
  Taken();
}

void PrintJob::Push(Mode mode) {
  while (sent_ < pending_.size() && !restart_) {
    // While a fault is skipped the device is tried, not waited on.
    const Mode now = skipping_ && mode == Mode::kWait ? Mode::kProbe : mode;
    if (now != mode && Since(probed_at_) < probe_gap_) {
      DropSection();
      continue;
    }
    probe_gap_ = kProbeEvery;
    const std::string_view rest = std::string_view(pending_).substr(sent_);
    std::size_t n = 0;
    writing_ = true;
    const PrintFault fault = Call(now, [&] {
      const PrintFault f = printer_.Write(rest, &n, *this);
      sent_ += n;
      return f;
    });
    probed_at_ = scr_.ClockTicks();
    Taken();
    // A try that the device takes bytes of ends the lasting fault; the
    // section goes on, waited on again.
    const bool works_again = now == Mode::kProbe && skipping_ && n > 0;
    if (works_again) skipping_.reset();
    if (!fault || stop_ || mode != Mode::kWait) break;
    if (works_again) continue;
    if (printer_.JobLost()) {
      // Nothing more goes into this job. Retry: the whole listing again in
      // a new one; otherwise what is held is left out and later sections
      // try a new job.
      if (outcome_ == Outcome::kNone && Retry(*fault)) {
        restart_ = true;
        return;
      }
      if (stop_) return;
      while (sent_ < pending_.size()) DropSection();
      Abandon();
      return;
    }
    if (outcome_ == Outcome::kSkip) {
      DropSection();
      continue;
    }
    if (outcome_ == Outcome::kNone && Retry(*fault)) continue;
    if (stop_) break;
    DropSection();
  }
  if (sent_ >= pending_.size()) {
    pending_.clear();
    marks_.clear();
    sent_ = 0;
    mark_ = 0;
  }
}

bool PrintJob::Interrupted() {
  if (stop_ || restart_) return true;
  if (++checks_ % kClockEvery == 0) Progress(false);
  if (CtrlEsc()) {
    stop_ = true;
    stop_at_ = scr_.ClockTicks();
  }
  return stop_;
}

PrintJob::Place PrintJob::Cut(Place now) {
  if (!open_) return now;
  // What the device takes at once still goes; the rest is cut at the first
  // line it has not passed.
  Push(Mode::kProbe);
  if (pending_.empty()) return now;
  for (std::size_t k = mark_ > 0 ? mark_ - 1 : 0; k < marks_.size(); ++k) {
    if (marks_[k].end < sent_ || !marks_[k].line) continue;
    pending_.resize(marks_[k].end);
    marks_.resize(k + 1);
    return marks_[k].at;
  }
  return now;
}

void PrintJob::Abandon() {
  if (open_) printer_.Abandon();
  open_ = false;
  pending_.clear();
  marks_.clear();
  sent_ = 0;
  mark_ = 0;
}

void PrintJob::End() {
  if (restart_) return;
  if (!open_) {
    last_word_ = "LISTING NOT PRINTED";
    return;
  }
  Push(stop_ ? Mode::kGrace : Mode::kWait);
  if (restart_) return;
  const bool whole = dropped_pages_ == 0 && pending_.empty();
  for (;;) {
    const Mode mode = stop_ ? Mode::kGrace : Mode::kWait;
    const PrintFault fault =
        Call(mode, [this, whole] { return printer_.Close(whole, *this); });
    if (!fault) break;
    if (!stop_ && outcome_ == Outcome::kNone && Retry(*fault)) {
      if (!printer_.JobLost()) continue;
      restart_ = true;
      return;
    }
    Abandon();
    last_word_ = "LISTING NOT PRINTED";
    return;
  }
  open_ = false;
  pending_.clear();
  marks_.clear();
  // After a stop the job goes as it is, unwatched.
  const PrintFault dropped =
      stop_ ? std::nullopt
            : Call(Mode::kWait, [this] { return printer_.Watch(*this); });
  if (dropped && outcome_ == Outcome::kNone) {
    if (Box(*dropped) == DeviceAction::kRetry) {
      restart_ = true;
      return;
    }
    last_word_ = "LISTING NOT PRINTED";
    return;
  }
  std::string word;
  if (dropped_pages_ > 0) {
    word = std::to_string(dropped_pages_) +
           (dropped_pages_ == 1 ? " PAGE" : " PAGES") +
           " NOT PRINTED IN FULL, ";
  } else if (stop_) {
    word = "STOPPED AT PAGE " + std::to_string(taken_.page) + ", ";
  } else {
    word =
        std::to_string(taken_.page) + (taken_.page == 1 ? " PAGE " : " PAGES ");
  }
  last_word_ = word + printer_.Where();
}

void PrintJob::Restart() {
  Abandon();
  restart_ = false;
  stop_ = false;
  skipping_.reset();
  dropped_pages_ = 0;
  last_dropped_ = -1;
  taken_ = {};
}

// --- Row 25 ---

void PrintJob::SaveRow() {
  if (row_saved_) return;
  saved_row_ = scr_.Cells()[screen::kRows - 1];
  row_saved_ = true;
}

void PrintJob::ShowRow(std::string_view text) {
  SaveRow();
  scr_.SetColourOverride(7, 0);
  scr_.Show(screen::kRows, 1,
            screen::Centre(text.substr(0, screen::kCols), screen::kCols));
  scr_.ClearColourOverride();
}

void PrintJob::Progress(bool waiting) {
  if (Since(start_) <= kProgressAfter) return;
  // The page the device is in: the one of the section it has not passed,
  // counting what the Write under way has sent.
  const std::size_t at = sent_ + (writing_ ? call_sent_ : 0);
  std::size_t k = mark_;
  while (k < marks_.size() && marks_[k].end <= at) ++k;
  const int32_t page =
      std::max(k < marks_.size() ? marks_[k].at.page : taken_.page, 1);
  if (page == shown_page_ && waiting == shown_waiting_) return;
  if (shown_page_ != 0 && waiting == shown_waiting_ &&
      Since(shown_at_) < kProgressEvery) {
    return;
  }
  shown_page_ = page;
  shown_waiting_ = waiting;
  shown_at_ = scr_.ClockTicks();
  std::string text = "PRINTING PAGE " + std::to_string(page);
  if (waiting) text += " - WAITING FOR THE PRINTER";
  ShowRow(text + " - CTRL-ESC TO STOP");
  if (waiting) scr_.Flush();
}

}  // namespace lintel::report
