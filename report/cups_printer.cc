// The spooler back end of the printer seam: one raw document per job to the
// default destination, through libcups. Every request goes over a
// connection of our own whose timeout callback asks the PrintWait, so no
// request holds the program.
#include <cups/cups.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "report/printers.h"

namespace lintel::report {
namespace {

using program::PrintFault;
using program::PrintWait;
using screen::DeviceFault;

constexpr char kTitle[] = "Door Master List";
// Bytes handed to the connection at a time, so the waiter hears of them.
constexpr std::size_t kPiece = 16 * 1024;
// How long Watch follows a job, and how often it asks.
constexpr int kWatchMs = 1000;
constexpr int kWatchEveryMs = 50;
// How long Abandon may wait for the spooler to cancel a job.
constexpr int kCancelMs = 1000;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The server as CUPS_SERVER and the client configuration give it now.
Http Connect() {
  cupsSetServer(nullptr);
  return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                           cupsEncryption(), 1, 10000, nullptr));
}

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

// The spooler has no room for the job (413): the nearest text.
DeviceFault FaultOf(ipp_status_t status) {
  return status == IPP_STATUS_ERROR_REQUEST_ENTITY ? DeviceFault::kOutOfPaper
                                                   : DeviceFault::kGeneral;
}

class SpoolerPrinter : public program::Printer {
 public:
  ~SpoolerPrinter() override { Abandon(); }

  std::string Name() const override {
    if (!queue_.empty()) return queue_;
    // The destination the spooler takes from the environment: LPDEST when
    // it is set at all, else PRINTER unless it is "lp".
    const char* named = std::getenv("LPDEST");
    if (named != nullptr && named[0] == '\0') return "LPDEST \"\"";
    if (named == nullptr) {
      named = std::getenv("PRINTER");
      if (named != nullptr && std::strcmp(named, "lp") == 0) named = nullptr;
    }
    return named != nullptr && named[0] != '\0' ? named : "default printer";
  }

  PrintFault Open(PrintWait& wait) override {
    queue_.clear();
    job_ = 0;
    lost_ = false;
    http_ = Connect();
    if (http_ == nullptr) return DeviceFault::kGeneral;
    Listen(wait);
    // An LPDEST that is set but empty names a destination that is not
    // there, as the spooler's own commands take it.
    const char* lpdest = std::getenv("LPDEST");
    if (lpdest != nullptr && lpdest[0] == '\0')
      return Drop(DeviceFault::kGeneral);
    std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(http_.get(), nullptr, nullptr));
    if (dest == nullptr) return Drop(DeviceFault::kGeneral);
    queue_ = dest->name;
    if (const PrintFault refused = Refusal(*dest)) return Drop(*refused);

    job_ = cupsCreateJob(http_.get(), queue_.c_str(), kTitle, 0, nullptr);
    if (job_ == 0) return Drop(FaultOf(cupsLastError()));
    if (cupsStartDocument(http_.get(), queue_.c_str(), job_, kTitle,
                          CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      const DeviceFault fault = FaultOf(cupsLastError());
      Abandon();
      return fault;
    }
    return std::nullopt;
  }

  PrintFault Write(std::string_view bytes, std::size_t* sent,
                   PrintWait& wait) override {
    *sent = 0;
    if (http_ == nullptr || lost_) return DeviceFault::kGeneral;
    Listen(wait, sent);
    while (*sent < bytes.size()) {
      const std::size_t n = std::min(kPiece, bytes.size() - *sent);
      const http_status_t status =
          cupsWriteRequestData(http_.get(), bytes.data() + *sent, n);
      if (status != HTTP_STATUS_CONTINUE) {
        // Whatever went, the document on this connection is broken. A
        // spooler that refuses it says why before it hangs up.
        lost_ = true;
        http_status_t why = status;
        for (int i = 0;
             i < 4 && (why == HTTP_STATUS_ERROR || why == HTTP_STATUS_CONTINUE);
             ++i) {
          why = httpUpdate(http_.get());
        }
        return why == HTTP_STATUS_REQUEST_TOO_LARGE ? DeviceFault::kOutOfPaper
                                                    : DeviceFault::kGeneral;
      }
      *sent += n;
    }
    return std::nullopt;
  }

  bool JobLost() const override { return lost_; }

  PrintFault Close(bool, PrintWait& wait) override {
    if (job_ == 0) return std::nullopt;
    if (http_ == nullptr || lost_) return DeviceFault::kGeneral;
    Listen(wait);
    if (cupsFinishDocument(http_.get(), queue_.c_str()) != IPP_STATUS_OK) {
      lost_ = true;
      return FaultOf(cupsLastError());
    }
    done_job_ = job_;
    job_ = 0;
    return std::nullopt;
  }

  PrintFault Watch(PrintWait& wait) override {
    if (http_ == nullptr || done_job_ == 0) return std::nullopt;
    Listen(wait);
    const int64_t until = NowMs() + kWatchMs;
    PrintFault fault;
    for (;;) {
      const ipp_jstate_t state = JobState();
      if (state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED ||
          state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_HELD) {
        fault = DeviceFault::kGeneral;
        break;
      }
      if (state == IPP_JSTATE_COMPLETED || state == 0) break;
      // A queue whose error policy stops it puts the job back and stops.
      if (state == IPP_JSTATE_PENDING && QueueStopped()) {
        fault = DeviceFault::kGeneral;
        break;
      }
      if (NowMs() >= until) break;
      // Between two looks the keyboard stays live.
      const int64_t next = NowMs() + kWatchEveryMs;
      bool go_on = true;
      while (go_on && NowMs() < next) {
        struct timespec slice = {0, PrintWait::kSliceMs * 1'000'000L};
        nanosleep(&slice, nullptr);
        go_on = wait.Waiting(0);
      }
      if (!go_on) break;
    }
    http_.reset();
    return fault;
  }

  std::string Where() const override {
    return "SENT TO " + program::ShortName(queue_, kNameWidth) + ", JOB " +
           std::to_string(done_job_);
  }

  void Abandon() override {
    // Cutting the connection ends the unfinished document; the job itself
    // is cancelled on a fresh one, which may not wait long.
    http_.reset();
    if (job_ == 0) return;
    Http http = Connect();
    if (http != nullptr) {
      give_up_at_ = NowMs() + kCancelMs;
      httpSetTimeout(http.get(), PrintWait::kSliceMs / 1000.0, &UntilGiveUp,
                     this);
      cupsCancelJob2(http.get(), queue_.c_str(), job_, 0);
    }
    job_ = 0;
  }

 private:
  // The connection's waits go to `wait` from now on; `sent` (when given)
  // is the count of bytes the Write under way has sent.
  void Listen(PrintWait& wait, const std::size_t* sent = nullptr) {
    wait_ = &wait;
    sent_ = sent;
    httpSetTimeout(http_.get(), PrintWait::kSliceMs / 1000.0, &AskWaiter, this);
  }

  static int AskWaiter(http_t*, void* self) {
    auto* printer = static_cast<SpoolerPrinter*>(self);
    const std::size_t sent = printer->sent_ ? *printer->sent_ : 0;
    return printer->wait_->Waiting(sent) ? 1 : 0;
  }

  static int UntilGiveUp(http_t*, void* self) {
    return NowMs() < static_cast<SpoolerPrinter*>(self)->give_up_at_ ? 1 : 0;
  }

  ipp_jstate_t JobState() {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr,
                     "localhost", ippPort(), "/jobs/%d", done_job_);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME,
                 "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD,
                 "requested-attributes", nullptr, "job-state");
    Ipp response(cupsDoRequest(http_.get(), request, "/"));
    if (response == nullptr) return static_cast<ipp_jstate_t>(0);
    ipp_attribute_t* state =
        ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    return state == nullptr
               ? static_cast<ipp_jstate_t>(0)
               : static_cast<ipp_jstate_t>(ippGetInteger(state, 0));
  }

  bool QueueStopped() {
    std::unique_ptr<cups_dest_t, DestFree> dest(
        cupsGetNamedDest(http_.get(), queue_.c_str(), nullptr));
    if (dest == nullptr) return false;
    const char* state =
        cupsGetOption("printer-state", dest->num_options, dest->options);
    return state != nullptr && std::strcmp(state, "5") == 0;
  }

  PrintFault Drop(DeviceFault fault) {
    http_.reset();
    return fault;
  }

  std::string queue_;
  Http http_;
  int job_ = 0;       // the job open now
  int done_job_ = 0;  // the job Close handed over
  bool lost_ = false;
  PrintWait* wait_ = nullptr;
  const std::size_t* sent_ = nullptr;
  int64_t give_up_at_ = 0;
};

}  // namespace

std::unique_ptr<program::Printer> NewSpoolerPrinter() {
  return std::make_unique<SpoolerPrinter>();
}

}  // namespace lintel::report
