#include "program/testing/buffer_printer.h"

#include <stdexcept>

namespace lintel::program {

void BufferPrinter::Fail(Op op, screen::DeviceFault fault, int times,
                         std::size_t partial) {
  for (int i = 0; i < times; ++i) {
    plans_[static_cast<int>(op)].push_back({fault, partial});
  }
}

PrintFault BufferPrinter::Take(Op op, std::size_t* partial) {
  const int i = static_cast<int>(op);
  ++calls_[i];
  if (plans_[i].empty()) return std::nullopt;
  const Planned planned = plans_[i].front();
  plans_[i].pop_front();
  if (partial != nullptr) *partial = planned.partial;
  return planned.fault;
}

PrintFault BufferPrinter::Open() {
  if (open_) throw std::logic_error("BufferPrinter: Open with a job open");
  if (PrintFault fault = Take(Op::kOpen)) return fault;
  open_ = true;
  pending_.clear();
  return std::nullopt;
}

PrintFault BufferPrinter::Write(std::string_view bytes, std::size_t* sent) {
  if (!open_) throw std::logic_error("BufferPrinter: Write with no job open");
  write_sizes_.push_back(bytes.size());
  std::size_t partial = 0;
  if (PrintFault fault = Take(Op::kWrite, &partial)) {
    *sent = std::min(partial, bytes.size());
    pending_.append(bytes.substr(0, *sent));
    return fault;
  }
  pending_.append(bytes);
  *sent = bytes.size();
  return std::nullopt;
}

PrintFault BufferPrinter::Close() {
  if (!open_) throw std::logic_error("BufferPrinter: Close with no job open");
  if (PrintFault fault = Take(Op::kClose)) return fault;
  jobs_.push_back(std::move(pending_));
  pending_.clear();
  open_ = false;
  return std::nullopt;
}

void BufferPrinter::Abandon() {
  if (!open_) return;
  pending_.clear();
  open_ = false;
  ++abandoned_;
}

}  // namespace lintel::program
