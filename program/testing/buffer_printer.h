// The test printer: keeps each job's bytes in memory and fails the calls a
// test asks it to.
//
//   BufferPrinter printer;
//   printer.Fail(BufferPrinter::Op::kOpen, screen::DeviceFault::kOutOfPaper);
//   ... print ...
//   EXPECT_EQ(printer.Jobs(), std::vector<std::string>{expected});
#ifndef LINTEL_PROGRAM_TESTING_BUFFER_PRINTER_H_
#define LINTEL_PROGRAM_TESTING_BUFFER_PRINTER_H_

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "program/printer.h"

namespace lintel::program {

class BufferPrinter : public Printer {
 public:
  enum class Op { kOpen, kWrite, kClose };

  explicit BufferPrinter(std::string name = "PRN") : name_(std::move(name)) {}

  // The next `times` calls of `op` fail with `fault` (after the faults asked
  // for before); a failing Write sends the first `partial` bytes.
  void Fail(Op op, screen::DeviceFault fault, int times = 1,
            std::size_t partial = 0);

  // Finished jobs, in order.
  const std::vector<std::string>& Jobs() const { return jobs_; }
  // The bytes of the job open now.
  const std::string& Pending() const { return pending_; }
  bool JobOpen() const { return open_; }
  int Abandoned() const { return abandoned_; }
  // Calls of `op` so far, failed ones included.
  int Calls(Op op) const { return calls_[static_cast<int>(op)]; }
  // The sizes of the Write calls so far.
  const std::vector<std::size_t>& WriteSizes() const { return write_sizes_; }

  // Printer.
  std::string Name() const override { return name_; }
  PrintFault Open() override;
  PrintFault Write(std::string_view bytes, std::size_t* sent) override;
  PrintFault Close() override;
  void Abandon() override;

 private:
  struct Planned {
    screen::DeviceFault fault;
    std::size_t partial;
  };
  // The fault planned for this call of `op`, if any; counts the call.
  PrintFault Take(Op op, std::size_t* partial = nullptr);

  std::string name_;
  std::array<std::deque<Planned>, 3> plans_;
  std::array<int, 3> calls_{};
  std::vector<std::size_t> write_sizes_;
  std::vector<std::string> jobs_;
  std::string pending_;
  bool open_ = false;
  int abandoned_ = 0;
};

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_TESTING_BUFFER_PRINTER_H_
