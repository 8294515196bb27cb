// The spooler back end of the printer seam: one raw document per job to the
// default destination, through libcups.
#include <cups/cups.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "report/printers.h"

namespace lintel::report {
namespace {

using program::PrintFault;
using screen::DeviceFault;

constexpr char kTitle[] = "Door Master List";

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};

// What the destination's state says against printing now.
PrintFault Refusal(const cups_dest_t& dest) {
  auto option = [&dest](const char* name) -> std::string_view {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value == nullptr ? std::string_view() : value;
  };
  const std::string_view reasons = option("printer-state-reasons");
  if (reasons.find("media-empty") != std::string_view::npos ||
      reasons.find("media-needed") != std::string_view::npos) {
    return DeviceFault::kOutOfPaper;
  }
  if (option("printer-state") == "5" ||  // stopped
      option("printer-is-accepting-jobs") == "false") {
    return DeviceFault::kGeneral;
  }
  return std::nullopt;
}

class SpoolerPrinter : public program::Printer {
 public:
  ~SpoolerPrinter() override { Abandon(); }

  std::string Name() const override {
    if (!queue_.empty()) return queue_;
    // The destination the spooler would take from the environment.
    const char* named = std::getenv("LPDEST");
    if (named == nullptr || named[0] == '\0') {
      named = std::getenv("PRINTER");
      if (named != nullptr && std::strcmp(named, "lp") == 0) named = nullptr;
    }
    return named != nullptr && named[0] != '\0' ? named : "default printer";
  }

  PrintFault Open() override {
    // The server as CUPS_SERVER and the client configuration give it now.
    cupsSetServer(nullptr);
    http_.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                             cupsEncryption(), 1, 30000, nullptr));
    if (http_ == nullptr) return DeviceFault::kGeneral;
    std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(http_.get(), nullptr, nullptr));
    if (dest == nullptr) return Drop(DeviceFault::kGeneral);
    queue_ = dest->name;
    if (const PrintFault refused = Refusal(*dest)) return Drop(*refused);

    job_ = cupsCreateJob(http_.get(), queue_.c_str(), kTitle, 0, nullptr);
    if (job_ == 0) return Drop(DeviceFault::kGeneral);
    if (cupsStartDocument(http_.get(), queue_.c_str(), job_, kTitle,
                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      Abandon();
      return DeviceFault::kGeneral;
    }
    return std::nullopt;
  }

  PrintFault Write(std::string_view bytes, std::size_t* sent) override {
    *sent = 0;
    if (http_ == nullptr) return DeviceFault::kGeneral;
    if (cupsWriteRequestData(http_.get(), bytes.data(), bytes.size()) !=
        HTTP_STATUS_CONTINUE) {
      return DeviceFault::kGeneral;
    }
    *sent = bytes.size();
    return std::nullopt;
  }

  PrintFault Close() override {
    if (job_ == 0) return std::nullopt;
    if (http_ == nullptr ||
        cupsFinishDocument(http_.get(), queue_.c_str()) != IPP_STATUS_OK) {
      return DeviceFault::kGeneral;
    }
    job_ = 0;
    http_.reset();
    return std::nullopt;
  }

  void Abandon() override {
    // Cutting the connection ends the unfinished document; the job itself
    // is cancelled on a fresh one.
    http_.reset();
    if (job_ != 0) {
      cupsCancelJob2(CUPS_HTTP_DEFAULT, queue_.c_str(), job_, 0);
      job_ = 0;
    }
  }

 private:
  PrintFault Drop(DeviceFault fault) {
    http_.reset();
    return fault;
  }

  std::string queue_;
  std::unique_ptr<http_t, HttpClose> http_;
  int job_ = 0;
};

}  // namespace

std::unique_ptr<program::Printer> NewSpoolerPrinter() {
  return std::make_unique<SpoolerPrinter>();
}

}  // namespace lintel::report
