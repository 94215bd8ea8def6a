// The one process launcher. Every child of the program starts here, from an
// argument vector (never a shell string: a caller that must run the owner's
// command line passes {"/bin/sh", "-c", line} itself).
//
// Pipes are close-on-exec, no other descriptor reaches the child, and the
// child starts with an empty signal mask and SIGPIPE at its default.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

namespace tarn::process {

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte, retrying interrupted writes and waiting on a full
// non-blocking pipe. A reader that has gone answers the system's reason
// (EPIPE) and never raises SIGPIPE, whatever the process's disposition.
Status write_all(int fd, std::string_view bytes);

// What one of the child's standard streams is connected to.
enum class Stdio { null, pipe, inherit };

// One change to the child's environment; no value removes the name.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

class Job;

// What to start. The environment is the program's own with `env` applied in
// order, so a name set after its removal reaches the child with that value.
struct Spec {
  // argv[0] is the program: a path (a relative one from this program's
  // working folder, not the child's), or a name looked up in the child's PATH.
  std::vector<std::string> argv;
  // Empty: the program's own working folder.
  std::filesystem::path cwd;
  std::vector<EnvChange> env;
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // The child leads a process group of its own, so its tree kill takes the
  // whole group.
  bool own_group = false;
  // An agent child: it joins the job (Job::shared() unless `job` is given)
  // at its start, since a running process cannot be moved into a group, and
  // ends with the program; own_group is then ignored. When the job is
  // unusable the child still starts, in a group of its own, outside the job.
  // children::assign_to_job tells the caller which happened.
  bool agent = false;
  Job* job = nullptr;

  void set_env(std::string name, std::string value) {
    env.push_back({std::move(name), std::move(value)});
  }
  void unset_env(std::string name) { env.push_back({std::move(name), std::nullopt}); }
};

// How a child ended: its exit code, or the signal that ended it.
struct Exit {
  int code = -1;   // valid when signal is 0
  int signal = 0;  // the terminating signal, or 0
  bool success() const { return signal == 0 && code == 0; }
  // "exit code 3" or "killed by signal 9".
  std::string text() const;
};

// A started child. Move-only. wait, wait_for and kill_tree may be called from
// several threads at once; each pipe end belongs to one user at a time.
// Dropping a child that was never waited for leaves a small thread to reap
// it, so no zombie stays behind; the child itself keeps running.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;
  // The job's group this child joined, or 0 when it is outside the job.
  pid_t job_group() const;
  // The job it was started for (agent children), or nullptr.
  Job* job() const;

  // The parent's ends of the pipes, -1 when that stream is not a pipe (or
  // has been taken).
  int stdin_fd() const;
  int stdout_fd() const;
  int stderr_fd() const;
  // Hand a pipe end over to another owner (for example the writer of a
  // running turn); the child no longer closes it.
  Fd take_stdin();
  Fd take_stdout();
  Fd take_stderr();

  Status write_stdin(std::string_view bytes);
  void close_stdin();

  // Waits for the end; the child is reaped once, later calls answer the same.
  Result<Exit> wait();
  // Waits at most `limit`; nothing when the child still runs.
  std::optional<Exit> wait_for(std::chrono::milliseconds limit);

  // SIGKILLs the child, its descendants (found through the parent links of
  // the process table) and, when it leads its own group, every member of
  // that group. Safe against pid reuse while the child is not yet reaped.
  void kill_tree();

 private:
  friend Result<Child> spawn(const Spec& spec);
  struct State;
  explicit Child(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Starts a child. Errors: "could not start {program}: {reason}".
Result<Child> spawn(const Spec& spec);

// SIGKILLs pid and its descendants and, when pid leads its own process
// group, the members of that group; for stopping a turn known by its pid.
// The caller's own process and process group are never touched.
void kill_tree(pid_t pid);

// The stand-in for a job object: one process-wide group of agent children
// that ends with the program however the program ends (clean exit, crash,
// SIGKILL). A keeper process, forked on first use, leads the group; it holds
// the read end of a pipe whose only write end stays in the program. When the
// program dies the pipe reaches end of file and the keeper SIGKILLs every
// member of the group and every descendant of a member (also those that
// left the group), then itself.
class Job {
 public:
  // Builds the job: answers the process group to join, or why there is none.
  using Maker = std::function<Result<pid_t>()>;

  // The program's job, with the keeper.
  static Job& shared();
  // A job built by `make` (tests give a failing or a fake one).
  explicit Job(Maker make);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The group to join. Decided by the first call (concurrent first callers
  // wait for it) and never retried; a keeper found dead later makes the job
  // unusable for good.
  Result<pid_t> group();

 private:
  Maker make_;
  std::once_flag once_;
  // Guards the two below after the first call.
  std::mutex m_;
  std::optional<pid_t> group_;
  std::string why_;
};

// Forks a keeper: the group it leads, or the reason it could not start.
Result<pid_t> start_keeper();

struct RunOptions {
  // Written to the child's input, which is then closed (stdin becomes a
  // pipe). Without it a piped input is closed at once.
  std::optional<std::string> input;
  // Bytes kept from the start of each of stdout and stderr; the totals are
  // counted past it.
  size_t keep = 1 << 20;
  // Past it the whole tree is killed and the run answers timed_out.
  std::optional<std::chrono::milliseconds> limit;
  // Each chunk of stdout or stderr as it is read, whatever `keep` holds: for
  // a caller that keeps its own part of a long output (its end, say).
  std::function<void(std::string_view)> on_out, on_err;
};

struct RunResult {
  Exit exit;
  bool timed_out = false;
  std::string out, err;
  uint64_t out_bytes = 0, err_bytes = 0;
};

// Starts the child, feeds its input and drains stdout and stderr together
// (a child that fills one pipe never stalls us), then waits for its end.
Result<RunResult> run(Spec spec, const RunOptions& opt = {});

struct LineOptions {
  // Each line of stderr, when given; otherwise stderr is only kept.
  std::function<void(std::string_view)> on_err_line;
  // Bytes kept from the end of stderr.
  size_t err_keep = 64 * 1024;
};

struct Drained {
  std::string err;  // the last err_keep bytes of stderr
  uint64_t err_bytes = 0;
};

// Reads a streaming child: hands each stdout line (without its "\n" or
// "\r\n"; a last line without one too) to on_line while stderr is drained,
// until stdout ends or on_line answers false. Does not wait for the child.
Result<Drained> read_lines(Child& child, const std::function<bool(std::string_view)>& on_line,
                           const LineOptions& opt = {});

}  // namespace tarn::process
