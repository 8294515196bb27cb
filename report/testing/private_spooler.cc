/*
 * Builds a temporary folder holding the spooler's configuration and two backend scripts, runs
 * cupsd on it as a child process, and collects printed jobs as files. The constructor lays out the
 * tree, and Start adds the queues, forks the daemon and polls its socket. From then on a job goes
 * from the socket through cupsd to a backend script, which leaves it in the queue's output folder
 * for Jobs to read. The configuration is written before the fork, so a setting has to be made
 * before Start. pid_ is above zero only while there is a child to signal and reap.
 */
#include "report/testing/private_spooler.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lintel::report {
namespace {

namespace fs = std::filesystem;

constexpr char kCupsd[] = "/usr/sbin/cupsd";
constexpr char kCupsExec[] = "/usr/lib/cups/daemon/cups-exec";

// With no arguments a backend lists its devices; otherwise it gets the job
// as a file (argument 6) or on its input. The job's bytes appear under
// their final name only when complete.
constexpr char kBackend[] = R"(#!/bin/sh
[ $# -eq 0 ] && { echo 'direct lintel "Unknown" "Lintel test output"'; exit 0; }
dir=${DEVICE_URI#lintel:}
if [ -n "$6" ]; then cat "$6"; else cat; fi > "$dir/.job-$1" || exit 1
mv "$dir/.job-$1" "$dir/job-$1"
)";

// A backend that takes the job and fails it, as one whose printer is gone.
constexpr char kFailingBackend[] = R"(#!/bin/sh
[ $# -eq 0 ] && { echo 'direct lintelfail "Unknown" "Lintel failing output"'; exit 0; }
if [ -n "$6" ]; then cat "$6"; else cat; fi > /dev/null
exit 1
)";

// The stream is a temporary, closed at the end of its statement, so the text is written out before
// the mode is set. chmod gives the exact mode whatever the umask, and also fails, and so throws,
// when the file could not be created.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
  }
}

bool Answers(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed addr and the size less one keep the path terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  const bool ok =
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string PrivateSpooler::Unavailable() {
  if (geteuid() != 0) return "the private spooler needs root";
  if (access(kCupsd, X_OK) != 0) return std::string(kCupsd) + " is missing";
  // The private ServerBin holds only a link to this helper, so the system's own copy must exist.
  if (access(kCupsExec, X_OK) != 0) {
    return std::string(kCupsExec) + " is missing";
  }
  return "";
}

PrivateSpooler::PrivateSpooler() {
  std::string tmpl = fs::temp_directory_path() / "lintel-spool-XXXXXX";
  // mkdtemp replaces the X's in tmpl itself, which then holds the real path, and creates the
  // folder with mode 0700.
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  }
  dir_ = tmpl;
  // The backend runs as lp: it must reach the output folder and write it.
  chmod(dir_.c_str(), 0755);
  for (const char* sub : {"conf", "bin/backend", "bin/daemon", "spool/tmp",
                          "cache", "state", "log", "out"}) {
    fs::create_directories(dir_ + "/" + sub);
  }
  chmod((dir_ + "/out").c_str(), 0777);
  // ServerBin points into the private tree, so cupsd looks for its helper programs there and not
  // in the system's folder.
  fs::create_symlink(kCupsExec, dir_ + "/bin/daemon/cups-exec");
  WriteFile(dir_ + "/bin/backend/lintel", kBackend, 0755);
  WriteFile(dir_ + "/bin/backend/lintelfail", kFailingBackend, 0755);
  WriteConf();
  // These paths stay fixed for the object's life, so this file is written once; only cupsd.conf is
  // rewritten later.
  WriteFile(dir_ + "/conf/cups-files.conf",
            "ServerRoot " + dir_ +
                "/conf\n"
                "ServerBin " +
                dir_ +
                "/bin\n"
                "RequestRoot " +
                dir_ +
                "/spool\n"
                "TempDir " +
                dir_ +
                "/spool/tmp\n"
                "CacheDir " +
                dir_ +
                "/cache\n"
                "StateDir " +
                dir_ +
                "/state\n"
                "ErrorLog " +
                dir_ +
                "/log/error_log\n"
                "AccessLog " +
                dir_ +
                "/log/access_log\n"
                "PageLog " +
                dir_ +
                "/log/page_log\n"
                "User lp\nGroup lp\nSystemGroup root\n",
            0644);
}

// Rewrites the whole file from the current members. With max_request_ "100k" it ends in
// "MaxRequestSize 100k"; with an empty one that line is left out. The abort-job policy is the
// default for queues that do not set their own in printers.conf.
void PrivateSpooler::WriteConf() const {
  WriteFile(
      dir_ + "/conf/cupsd.conf",
      "LogLevel debug\n"
      "Listen " +
          Socket() +
          "\n"
          "ErrorPolicy abort-job\n"
          "Browsing No\n"
          "WebInterface No\n"
          "DefaultAuthType None\n"
          "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
          "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n"
          "</Policy>\n" +
          (max_request_.empty() ? "" : "MaxRequestSize " + max_request_ + "\n"),
      0644);
}

void PrivateSpooler::SetMaxRequestSize(const std::string& size) {
  max_request_ = size;
  WriteConf();
}

// The daemon has to be gone before its folders are, or it could still write into them. The
// error_code overload keeps a failed removal from throwing out of the destructor.
PrivateSpooler::~PrivateSpooler() {
  Stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Output folders are not emptied between calls, so after a second Start Jobs still returns what
// the first one's queues printed.
void PrivateSpooler::Start(const std::vector<Queue>& queues) {
  Stop();
  std::string conf;
  for (const Queue& q : queues) {
    const char* tag = q.is_default ? "DefaultPrinter" : "Printer";
    conf += std::string("<") + tag + " " + q.name + ">\n";
    const std::string out = dir_ + "/out/" + q.name;
    fs::create_directories(out);
    // Set by chmod because the umask would narrow the mode given at creation, and the backend
    // writes here as lp.
    chmod(out.c_str(), 0777);
    // The URI's scheme names the backend program to run. For a queue "desk" it is "lintel:" plus
    // dir_ and "/out/desk"; the script strips the scheme and writes to the rest.
    conf += std::string("DeviceURI ") +
            (q.failing ? "lintelfail:" : "lintel:") + out + "\n";
    conf += q.stopped ? "State Stopped\n" : "State Idle\n";
    if (!q.reason.empty()) conf += "Reason " + q.reason + "\n";
    conf += q.accepting ? "Accepting Yes\n" : "Accepting No\n";
    if (q.stops_on_error) conf += "ErrorPolicy stop-printer\n";
    conf += std::string("</") + tag + ">\n";
  }
  WriteFile(dir_ + "/conf/printers.conf", conf, 0600);
  // Removes a socket file left by an earlier daemon; on the first Start there is none and the
  // failure is ignored.
  unlink(Socket().c_str());

  const std::string c = dir_ + "/conf/cupsd.conf";
  const std::string s = dir_ + "/conf/cups-files.conf";
  // With -f cupsd does not fork itself into the background, so the PID from fork below stays the
  // daemon's own.
  const char* argv[] = {kCupsd, "-f",      "-c",   c.c_str(),
                        "-s",   s.c_str(), nullptr};
  // The daemon is killed when the test process dies (even while paused),
  // so a test that crashes or is killed leaves no spooler holding ctest's
  // pipes.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start cupsd");
  if (pid == 0) {
    // The death signal covers only a parent that dies after this call. The getppid comparison
    // catches one that died between fork and prctl.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
      _exit(127);
    }
    execve(kCupsd, const_cast<char**>(argv), environ);
    _exit(127);
  }
  pid_ = pid;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Answers(Socket())) {
    int status;
    // This waitpid has already reaped the child, so pid_ is cleared to keep Stop from signalling a
    // PID that may be reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("cupsd exited; see " + dir_ + "/log/error_log");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("cupsd does not answer on " + Socket());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PrivateSpooler::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PrivateSpooler::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void PrivateSpooler::Stop() {
  // A frozen process would leave SIGTERM pending and the wait below would never end, so it is
  // continued first.
  Resume();
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// A queue without a folder gives an empty list, since the error_code overload yields an empty
// iteration instead of throwing.
std::vector<std::string> PrivateSpooler::Jobs(const std::string& queue) const {
  std::map<int, std::string> jobs;
  std::error_code missing;
  for (const auto& entry :
       fs::directory_iterator(dir_ + "/out/" + queue, missing)) {
    const std::string name = entry.path().filename();
    // Skips ".job-N", the name a job has while the backend is still writing it.
    if (name.rfind("job-", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Directory order is unspecified; the integer key sorts job-2 before job-10, which names would
    // not.
    jobs[std::atoi(name.c_str() + 4)] = bytes.str();
  }
  std::vector<std::string> out;
  for (auto& [id, bytes] : jobs) out.push_back(std::move(bytes));
  return out;
}

// Running out of time is no error: the jobs found so far are returned, so the caller must check
// the count. The folder is read at least once, even with zero seconds.
std::vector<std::string> PrivateSpooler::WaitForJobs(const std::string& queue,
                                                     std::size_t n,
                                                     double seconds) const {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  for (;;) {
    std::vector<std::string> jobs = Jobs(queue);
    if (jobs.size() >= n || std::chrono::steady_clock::now() > deadline) {
      return jobs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lintel::report
