// The printer seam: one job at a time, a byte stream into it. The real back
// ends (report/printers.h) send a raw job to the print spooler or write a
// file or device; the one in testing/ keeps the bytes for tests.
//
// No call blocks the program: whenever a call has to wait on the device it
// asks its PrintWait, at least every PrintWait::kSliceMs, whether to go on
// waiting. That is where the caller keeps the keyboard live, says that it
// waits, and decides when a device that takes nothing has failed.
//
// Every call either works or returns the fault the device-error box shows;
// the caller decides what happens next (retry, go on, or give up the job).
#ifndef LINTEL_PROGRAM_PRINTER_H_
#define LINTEL_PROGRAM_PRINTER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace lintel::program {

// No value: the call worked.
using PrintFault = std::optional<screen::DeviceFault>;

class PrintWait {
 public:
  static constexpr int kSliceMs = 20;

  // Called while a printer call waits on the device, at least every
  // kSliceMs; `sent` is how many bytes of the Write under way have gone so
  // far (0 for the other calls). False gives the call up: it returns at
  // once with a fault, whose kind then means nothing (the waiter knows why
  // it gave up). Never throws.
  virtual bool Waiting(std::size_t sent) = 0;

 protected:
  ~PrintWait() = default;
};

class Printer {
 public:
  // What of a name fits after "Error on " in the device-error box, and in
  // Where() on the bottom line.
  static constexpr std::size_t kNameWidth = 41;

  virtual ~Printer() = default;

  // The destination as the operator knows it (a queue name, a path), for
  // "Error on ..." in the device-error box (cut there with ShortName). May
  // become more precise once Open has found the destination.
  virtual std::string Name() const = 0;

  // Starts a job. A fault leaves no job open, so Open may be called again.
  [[nodiscard]] virtual PrintFault Open(PrintWait& wait) = 0;
  // Sends `bytes` to the open job, waiting through `wait` while the device
  // takes nothing. On a fault (or when `wait` gave up) `*sent` of them went
  // out first; on success all of them did.
  [[nodiscard]] virtual PrintFault Write(std::string_view bytes,
                                         std::size_t* sent,
                                         PrintWait& wait) = 0;
  // True once the open job can take nothing more (a spooler's connection
  // broke under it): what was sent is lost, and only a new job can print
  // the document.
  virtual bool JobLost() const { return false; }
  // Ends the job: what was written is the whole document and goes out.
  // With `whole` false parts of it were left out: a file keeps what it held
  // and the document is kept beside it instead. On a fault the job is still
  // open and Close may be called again (or, when JobLost, Abandon).
  [[nodiscard]] virtual PrintFault Close(bool whole, PrintWait& wait) = 0;
  // After Close: waits through `wait` until the destination has taken the
  // job on, or a little while; a fault when it dropped the job (a spooler
  // that aborted or stopped it). Only a new job can print it again.
  [[nodiscard]] virtual PrintFault Watch(PrintWait&) { return std::nullopt; }
  // After Close: where the document went, in upper case but for names, as
  // the bottom line says it ("SENT TO desk, JOB 15", "WRITTEN TO
  // out.txt", "KEPT AS out.txt.incomplete").
  virtual std::string Where() const = 0;
  // Gives the open job up: nothing of it is printed or kept where that can
  // still be prevented. Does nothing without an open job. Never waits long.
  virtual void Abandon() = 0;
};

// `name` cut at the front to `width` ("..." then its last parts), keeping
// the part after the last '/' whole where that fits.
std::string ShortName(std::string_view name, std::size_t width);

}  // namespace lintel::program

#endif  // LINTEL_PROGRAM_PRINTER_H_
