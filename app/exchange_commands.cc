/*
 * Runs the CSV export and import as commands, turning a path and stdio streams into what the
 * exchange functions take. An export writes to a Printer, either a file printer or a job over the
 * given stream; an import reads through a callback over a file descriptor. Both report through
 * line callbacks that share one flag, owned by the command, for a progress line still on the
 * terminal. The exchange function's result is the exit code, unless the import's input is refused
 * first.
 */
#include "app/exchange_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "exchange/door_csv.h"
#include "report/printers.h"

namespace lintel::app {
namespace {

// The callbacks keep copies of the shown pointer, not of the flag, so the flag must outlive the
// returned Output.
exchange::Output OutputTo(std::FILE* out, std::FILE* err, bool* shown) {
  const bool tty = isatty(fileno(err)) != 0;
  auto clear = [=] {
    if (*shown) {
      std::fputs("\r\033[K", err);
      *shown = false;
    }
  };
  return {
      [=](std::string_view line) {
        std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(out);
      },
      [=](std::string_view line) {
        // Wipes a progress line first, or this message would start in the middle of it.
        clear();
        std::fprintf(err, "%.*s\n", static_cast<int>(line.size()), line.data());
      },
      [=](std::string_view line) {
        if (!tty) return;
        clear();
        // An empty line only erases the progress shown before it.
        if (line.empty()) return;
        std::fprintf(err, "%.*s", static_cast<int>(line.size()), line.data());
        std::fflush(err);
        *shown = true;
      },
  };
}

// Standard output as the export's destination: written as it comes.
class StdoutJob final : public program::Printer {
 public:
  explicit StdoutJob(std::FILE* out) : out_(out) {}
  std::string Name() const override { return "standard output"; }
  program::PrintFault Open(program::PrintWait&) override {
    return std::nullopt;
  }
  program::PrintFault Write(std::string_view bytes, std::size_t* sent,
                            program::PrintWait&) override {
    *sent = std::fwrite(bytes.data(), 1, bytes.size(), out_);
    // A short count is a fault, with the bytes that were taken already reported in sent.
    if (*sent != bytes.size()) return screen::DeviceFault::kGeneral;
    return std::nullopt;
  }
  program::PrintFault Close(bool, program::PrintWait&) override {
    // fwrite may only have filled the buffer, so a full disk can first show here; ferror also
    // catches an error from an earlier write.
    if (std::fflush(out_) != 0 || std::ferror(out_)) {
      return screen::DeviceFault::kGeneral;
    }
    return std::nullopt;
  }
  std::string Where() const override { return "WRITTEN TO standard output"; }
  void Abandon() override { std::fflush(out_); }

 private:
  std::FILE* out_;
};

}  // namespace

int ExportCommand(store::FileSystem& fs, const std::string& path,
                  std::FILE* out, std::FILE* err) {
  bool shown = false;
  std::unique_ptr<program::Printer> to;
  if (path == "-") {
    to = std::make_unique<StdoutJob>(out);
  } else {
    to = report::NewFilePrinter(path);
  }
  return exchange::ExportDoors(fs, *to, OutputTo(out, err, &shown));
}

int ImportCommand(store::FileSystem& fs, const std::string& path,
                  std::FILE* out, std::FILE* in, std::FILE* err) {
  int fd = fileno(in);
  bool own = false;
  if (path != "-") {
    // Not blocking in open (a FIFO with no writer); only a directory is
    // refused, a FIFO or device is read as it comes.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      std::fprintf(err, "lintel: cannot open %s: %s\n", path.c_str(),
                   std::strerror(errno));
      return 2;
    }
    own = true;
    // Back to blocking, so that a read on a slow FIFO waits for data instead of failing with
    // EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  struct stat st;
  uint64_t size = 0;
  if (fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      std::fprintf(err, "lintel: cannot read %s: it is a directory\n",
                   path.c_str());
      if (own) close(fd);
      return 2;
    }
    // For a pipe or device the size stays 0, as st_size tells nothing about how much will come.
    if (S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  }
  auto source = [fd](char* buffer, size_t n) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got = read(fd, buffer, n);
      // A signal that interrupts the read before any byte arrives is not an error; 0 still means
      // the end and a negative count a failure.
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  bool shown = false;
  const int code =
      exchange::ImportDoors(fs, path == "-" ? "stdin" : path, source, size,
                            OutputTo(out, err, &shown));
  // Standard input belongs to the caller and stays open.
  if (own) close(fd);
  return code;
}

}  // namespace lintel::app
