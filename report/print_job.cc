#include "report/print_job.h"

namespace lintel::report {

PrintJob::PrintJob(screen::Screen& scr, program::Printer& printer)
    : scr_(scr), printer_(printer) {
  block_.reserve(kBlock);
}

PrintJob::~PrintJob() {
  if (open_) printer_.Abandon();
}

template <typename Call>
bool PrintJob::UntilDone(Call call) {
  for (;;) {
    const program::PrintFault fault = call();
    if (!fault) return true;
    const std::string name = printer_.Name();
    const screen::DeviceAction action =
        scr_.DeviceErrorBox({.device = name, .printer = true, .fault = *fault});
    if (action != screen::DeviceAction::kRetry) return false;
  }
}

void PrintJob::Send(std::string_view text) {
  if (!open_) {
    open_ = UntilDone([this] { return printer_.Open(); });
    if (!open_) return;
  }
  block_.append(text);
  if (block_.size() >= kBlock) Flush();
}

void PrintJob::Flush() {
  std::string_view rest = block_;
  UntilDone([this, &rest] {
    std::size_t sent = 0;
    const program::PrintFault fault = printer_.Write(rest, &sent);
    rest.remove_prefix(sent);
    return fault;
  });
  block_.clear();
}

void PrintJob::End() {
  if (!open_) return;
  if (!block_.empty()) Flush();
  if (!UntilDone([this] { return printer_.Close(); })) printer_.Abandon();
  open_ = false;
}

}  // namespace lintel::report
