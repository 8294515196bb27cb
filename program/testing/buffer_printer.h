// The test printer: keeps each job's bytes in memory, fails the calls a test
// asks it to, and plays a device that takes bytes slowly, stalls, fails
// after so many bytes or never answers, until the test lets it recover.
// Every slice it waits moves the attached clock on by 2 hundredths and asks
// the PrintWait, as a real device's wait does.
//
//   BufferPrinter printer;
//   printer.Fail(BufferPrinter::Op::kOpen, screen::DeviceFault::kOutOfPaper);
//   printer.SetDevice({.stall_at = 5000});
//   ... print ...
//   EXPECT_EQ(printer.Jobs(), std::vector<std::string>{expected});
#ifndef LINTEL_PROGRAM_TESTING_BUFFER_PRINTER_H_
#define LINTEL_PROGRAM_TESTING_BUFFER_PRINTER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "program/printer.h"
#include "screen/terminal/testing/fake_clock.h"

namespace lintel::program {

class BufferPrinter : public Printer {
 public:
  enum class Op { kOpen, kWrite, kClose, kWatch };

  // How the device behaves; counts are bytes of the job open now.
  struct Device {
    std::size_t per_slice = SIZE_MAX;  // bytes it takes per slice
    std::size_t stall_at = SIZE_MAX;   // takes nothing more from here
    std::size_t fail_at = SIZE_MAX;    // every write fails from here
    screen::DeviceFault fault = screen::DeviceFault::kGeneral;
    bool answers = true;     // false: Open and Close wait and never finish
    bool loses_job = false;  // a failed write loses the job (JobLost)
  };

  explicit BufferPrinter(std::string name = "PRN") : name_(std::move(name)) {}

  // The next `times` calls of `op` fail with `fault` (after the faults asked
  // for before); a failing Write sends the first `partial` bytes.
  void Fail(Op op, screen::DeviceFault fault, int times = 1,
            std::size_t partial = 0);
  void SetDevice(const Device& device) { device_ = device; }
  // The device works again: it takes everything and answers.
  void Recover() { device_ = Device{.per_slice = device_.per_slice}; }
  void AttachClock(screen::FakeClock* clock) { clock_ = clock; }

  // Finished jobs, in order, and whether each was whole.
  const std::vector<std::string>& Jobs() const { return jobs_; }
  const std::vector<bool>& Whole() const { return whole_; }
  // The bytes of the job open now.
  const std::string& Pending() const { return pending_; }
  // Every byte the device took, over all jobs (abandoned ones included).
  std::size_t Received() const { return received_; }
  bool JobOpen() const { return open_; }
  int Abandoned() const { return abandoned_; }
  // Calls of `op` so far, failed ones included.
  int Calls(Op op) const { return calls_[static_cast<int>(op)]; }
  // The sizes of the Write calls so far.
  const std::vector<std::size_t>& WriteSizes() const { return write_sizes_; }
  // Slices waited so far.
  int Slices() const { return slices_; }

  // Printer.
  std::string Name() const override { return name_; }
  PrintFault Open(PrintWait& wait) override;
  PrintFault Write(std::string_view bytes, std::size_t* sent,
                   PrintWait& wait) override;
  bool JobLost() const override { return lost_; }
  PrintFault Close(bool whole, PrintWait& wait) override;
  PrintFault Watch(PrintWait& wait) override;
  std::string Where() const override { return "SENT TO " + name_; }
  void Abandon() override;

 private:
  struct Planned {
    screen::DeviceFault fault;
    std::size_t partial;
  };
  // The fault planned for this call of `op`, if any; counts the call.
  PrintFault Take(Op op, std::size_t* partial = nullptr);
  // One slice of waiting; false when the waiter gave up.
  bool Slice(PrintWait& wait, std::size_t sent);

  std::string name_;
  std::array<std::deque<Planned>, 4> plans_;
  std::array<int, 4> calls_{};
  Device device_;
  screen::FakeClock* clock_ = nullptr;
  std::vector<std::size_t> write_sizes_;
  std::vector<std::string> jobs_;
  std::vector<bool> whole_;
  std::string pending_;
  std::size_t received_ = 0;
  bool open_ = false;
  bool lost_ = false;
  int abandoned_ = 0;
  int slices_ = 0;
};

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_TESTING_BUFFER_PRINTER_H_
