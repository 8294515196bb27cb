// A print spooler of the test's own: a cupsd in the foreground with every
// folder under a temporary one, listening only on its own Unix socket, with
// raw queues whose backend (a small script of ours) writes each job's bytes
// to a folder. Needs root (the spooler runs its backends as user lp).
//
//   PrivateSpooler spooler;
//   spooler.Start({{.name = "desk", .is_default = true}});
//   setenv("CUPS_SERVER", spooler.Socket().c_str(), 1);
//   ... print ...
//   EXPECT_EQ(spooler.WaitForJobs("desk", 1), std::vector{bytes});
#ifndef LINTEL_REPORT_TESTING_PRIVATE_SPOOLER_H_
#define LINTEL_REPORT_TESTING_PRIVATE_SPOOLER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace lintel::report {

class PrivateSpooler {
 public:
  struct Queue {
    std::string name;
    bool is_default = false;
    bool stopped = false;
    bool accepting = true;
    std::string reason = "";      // a printer-state-reasons keyword, or none
    bool failing = false;         // its backend fails every job (exit 1)
    bool stops_on_error = false;  // a failed job stops the queue
  };

  // Why the spooler cannot run here (not root, no cupsd), or empty.
  static std::string Unavailable();

  // Makes the folder tree; nothing runs yet. Throws when it cannot.
  PrivateSpooler();
  // Stops the daemon and removes the folder.
  ~PrivateSpooler();
  PrivateSpooler(const PrivateSpooler&) = delete;
  PrivateSpooler& operator=(const PrivateSpooler&) = delete;

  // Starts the daemon with these queues and waits until it answers; a
  // running one is stopped first. Throws when it does not come up.
  void Start(const std::vector<Queue>& queues);
  // The largest request the next Start takes ("100k"); larger ones are
  // refused with 413.
  void SetMaxRequestSize(const std::string& size);
  // Stops the daemon by its PID and waits for it to exit.
  void Stop();
  bool Running() const { return pid_ > 0; }
  // Freezes the daemon (SIGSTOP): it takes connections and answers nothing
  // until Resume.
  void Pause();
  void Resume();

  std::string Socket() const { return dir_ + "/cups.sock"; }
  std::string Dir() const { return dir_; }

  // The bytes of every job `queue`'s backend has finished, in job order.
  std::vector<std::string> Jobs(const std::string& queue) const;
  // Jobs(queue), once there are at least `n` or `seconds` have passed.
  std::vector<std::string> WaitForJobs(const std::string& queue, std::size_t n,
                                       double seconds = 20) const;

 private:
  void WriteConf() const;

  std::string dir_;
  std::string max_request_;
  pid_t pid_ = -1;
};

}  // namespace lintel::report

#endif  // LINTEL_REPORT_TESTING_PRIVATE_SPOOLER_H_
