/*
 * Plays a printer in memory: Open starts a job, Write moves bytes into the pending buffer as far
 * as the device settings allow, and Close files them as a finished job. Faults planned through
 * Fail are used up one per call, before the device settings are looked at; Watch knows no others.
 * A failed Write or Close leaves the job open, so the caller must still Close or Abandon it before
 * the next Open.
 */
#include "program/testing/buffer_printer.h"

#include <algorithm>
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

bool BufferPrinter::Slice(PrintWait& wait, std::size_t sent) {
  ++slices_;
  if (clock_ != nullptr) clock_->Advance(PrintWait::kSliceMs / 10);
  return wait.Waiting(sent);
}

PrintFault BufferPrinter::Open(PrintWait& wait) {
  if (open_) throw std::logic_error("BufferPrinter: Open with a job open");
  if (PrintFault fault = Take(Op::kOpen)) return fault;
  while (!device_.answers) {
    if (!Slice(wait, 0)) return screen::DeviceFault::kNotReady;
  }
  open_ = true;
  lost_ = false;
  pending_.clear();
  return std::nullopt;
}

PrintFault BufferPrinter::Write(std::string_view bytes, std::size_t* sent,
                                PrintWait& wait) {
  if (!open_) throw std::logic_error("BufferPrinter: Write with no job open");
  if (lost_) throw std::logic_error("BufferPrinter: Write to a lost job");
  write_sizes_.push_back(bytes.size());
  *sent = 0;
  std::size_t partial = 0;
  if (PrintFault fault = Take(Op::kWrite, &partial)) {
    *sent = std::min(partial, bytes.size());
    pending_.append(bytes.substr(0, *sent));
    received_ += *sent;
    // A planned fault loses the job too when the device is set to lose jobs.
    lost_ = device_.loses_job;
    return fault;
  }
  while (*sent < bytes.size()) {
    const std::size_t in = pending_.size();
    if (in >= device_.fail_at) {
      lost_ = device_.loses_job;
      return device_.fault;
    }
    std::size_t can = 0;
    if (in < device_.stall_at) {
      // With 2000 bytes pending, per_slice 1000 and stall_at 2500, a long write takes 500 here,
      // then 0 each turn until the device recovers or the waiter gives up.
      can = std::min({bytes.size() - *sent, device_.per_slice,
                      device_.stall_at - in, device_.fail_at - in});
    }
    pending_.append(bytes.substr(*sent, can));
    received_ += can;
    *sent += can;
    if (*sent == bytes.size()) break;
    // Reaching fail_at skips the wait, so the next turn reports the fault at once.
    if ((can == 0 || device_.per_slice != SIZE_MAX) &&
        in + can < device_.fail_at && !Slice(wait, *sent)) {
      return screen::DeviceFault::kGeneral;
    }
  }
  return std::nullopt;
}

PrintFault BufferPrinter::Close(bool whole, PrintWait& wait) {
  if (!open_) throw std::logic_error("BufferPrinter: Close with no job open");
  if (PrintFault fault = Take(Op::kClose)) return fault;
  // A lost job cannot be closed: it stays open until Abandon clears it.
  if (lost_) return screen::DeviceFault::kGeneral;
  while (!device_.answers) {
    if (!Slice(wait, 0)) return screen::DeviceFault::kNotReady;
  }
  jobs_.push_back(std::move(pending_));
  whole_.push_back(whole);
  pending_.clear();
  open_ = false;
  return std::nullopt;
}

PrintFault BufferPrinter::Watch(PrintWait&) { return Take(Op::kWatch); }

void BufferPrinter::Abandon() {
  if (!open_) return;
  pending_.clear();
  open_ = false;
  lost_ = false;
  ++abandoned_;
}

}  // namespace lintel::program
