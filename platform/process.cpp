#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "app/disk.h"

extern char** environ;

namespace tarn::process {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The process table. Everything in this section uses system calls and stack
// or caller-given memory only: the keeper runs it in a child forked from a
// threaded program, where nothing that may take a lock is allowed.

struct ProcEntry {
  pid_t pid, ppid, pgrp;
};

size_t put_decimal(char* out, long v) {
  char tmp[24];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// Skips spaces, then reads a decimal number.
const char* read_number(const char* p, const char* end, long& v) {
  while (p < end && *p == ' ') ++p;
  bool neg = p < end && *p == '-';
  if (neg) ++p;
  if (p >= end || *p < '0' || *p > '9') return nullptr;
  v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  if (neg) v = -v;
  return p;
}

// "pid (comm) S ppid pgrp ...": comm may hold spaces and ')', so the fields
// are read after the last ')'.
bool read_stat(int proc_dir, pid_t pid, ProcEntry& e) {
  char path[40];
  size_t n = put_decimal(path, pid);
  std::memcpy(path + n, "/stat", 6);
  int fd = ::openat(proc_dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t got;
  do got = ::read(fd, buf, sizeof buf); while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  const char* end = buf + got;
  const char* paren = nullptr;
  for (const char* p = buf; p < end; ++p)
    if (*p == ')') paren = p;
  if (!paren || end - paren < 4) return false;
  const char* p = paren + 3;  // past ") S"
  long ppid = 0, pgrp = 0;
  if (!(p = read_number(p, end, ppid)) || !read_number(p, end, pgrp)) return false;
  e = {pid, static_cast<pid_t>(ppid), static_cast<pid_t>(pgrp)};
  return true;
}

struct Dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

template <class F>
void for_each_proc(F&& f) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<Dirent64*>(buf + off);
      off += d->d_reclen;
      long pid = 0;
      const char* name = d->d_name;
      const char* name_end = name;
      while (*name_end) ++name_end;
      if (read_number(name, name_end, pid) != name_end || pid <= 0) continue;
      ProcEntry e;
      if (read_stat(dir, static_cast<pid_t>(pid), e)) f(e);
    }
  }
  ::close(dir);
}

// A fixed-size set of pids: a tree larger than this is ended in part.
struct PidSet {
  static constexpr int kMax = 8192;
  pid_t v[kMax];
  int n = 0;
  bool has(pid_t p) const {
    for (int i = 0; i < n; ++i)
      if (v[i] == p) return true;
    return false;
  }
  bool add(pid_t p) {
    if (n == kMax || has(p)) return false;
    v[n++] = p;
    return true;
  }
};

// Adds the members of group (when not 0) and every descendant of the set,
// until a whole pass over the table finds nothing new (a child can be listed
// before its parent once pids wrap).
void grow(PidSet& s, pid_t group, pid_t self) {
  bool added = true;
  while (added) {
    added = false;
    for_each_proc([&](const ProcEntry& e) {
      if (e.pid <= 1 || e.pid == self || s.has(e.pid)) return;
      if ((group > 0 && e.pgrp == group) || s.has(e.ppid)) added |= s.add(e.pid);
    });
  }
}

// SIGKILLs root (when not 0), the members of group (when not 0) and all
// their descendants; self is never signalled. Everything found is stopped
// first, so no parent dies (orphaning its children out of reach) and no one
// forks while the tree is still being walked.
void end_tree(PidSet& s, pid_t root, pid_t group, pid_t self) {
  s.n = 0;
  if (root > 1 && root != self) s.add(root);
  int stopped = 0;
  for (int round = 0; round < 16; ++round) {
    grow(s, group, self);
    if (round > 0 && s.n == stopped) break;
    for (; stopped < s.n; ++stopped) ::kill(s.v[stopped], SIGSTOP);
  }
  for (int i = 0; i < s.n; ++i) ::kill(s.v[i], SIGKILL);
}

// The keeper, in the forked child: waits for the program's end, then ends the
// group it leads. Never returns.
[[noreturn]] void keeper_main(int rd) {
  ::setpgid(0, 0);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1,
                  SIGUSR2})
    ::sigaction(sig, &ign, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "tarn-keeper", 0, 0, 0);
  (void)::chdir("/");
  // Only the read end stays: the program's streams and its pipe's write end
  // must not be held here.
  if (rd != 3) {
    ::dup2(rd, 3);
    rd = 3;
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  if (::close_range(4, ~0U, 0) != 0)
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  char buf[64];
  for (;;) {
    ssize_t n = ::read(rd, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  static PidSet found;
  pid_t self = ::getpid();
  end_tree(found, 0, self, self);
  ::kill(0, SIGKILL);
  ::_exit(0);
}

// ---------------------------------------------------------------------------
// Building a start.

// Blocks SIGPIPE in this thread while writing to pipes, and swallows one the
// writes raised, so a gone reader is an EPIPE error whatever the program's
// disposition of SIGPIPE.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{};
        sigtimedwait(&set_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The program's environment with the changes applied in order; a set name
// keeps its place, a new one goes to the end.
std::vector<std::string> build_env(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const EnvChange& c : changes) {
    auto it = env.begin();
    while (it != env.end() && env_name(*it) != c.name) ++it;
    if (!c.value) {
      while (it != env.end()) {
        if (env_name(*it) == c.name)
          it = env.erase(it);
        else
          ++it;
      }
    } else if (it != env.end()) {
      *it = c.name + "=" + *c.value;
    } else {
      env.push_back(c.name + "=" + *c.value);
    }
  }
  return env;
}

// Looks a bare program name up in the child's PATH.
std::string find_in_path(const std::string& name, const std::vector<std::string>& env) {
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : env)
    if (env_name(e) == "PATH") path = e.substr(5);
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// A pipe whose ends are both above the standard streams, so the child's
// dup2 onto 0-2 never clobbers one of them.
Status open_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(disk::reason(errno));
  for (int& fd : p) {
    if (fd > 2) continue;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int e = errno;
    ::close(fd);
    if (moved < 0) {
      ::close(p[0] == fd ? p[1] : p[0]);
      return fail(disk::reason(e));
    }
    fd = moved;
  }
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  return {};
}

Exit decode(int status) {
  if (WIFSIGNALED(status)) return Exit{-1, WTERMSIG(status)};
  if (WIFEXITED(status)) return Exit{WEXITSTATUS(status), 0};
  return Exit{};
}

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

// ---------------------------------------------------------------------------

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status write_all(int fd, std::string_view bytes) {
  PipeSignalGuard guard;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return fail(disk::reason(errno));
  }
  return {};
}

std::string Exit::text() const {
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "exit code " + std::to_string(code);
}

// ---------------------------------------------------------------------------
// The job.

Result<pid_t> start_keeper() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail("could not open the keeper's pipe: " + disk::reason(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(p[0]);
    ::close(p[1]);
    return fail("could not start the keeper: " + disk::reason(e));
  }
  if (pid == 0) {
    ::close(p[1]);
    keeper_main(p[0]);
  }
  ::close(p[0]);
  // Also done by the keeper; whichever runs first makes the group exist
  // before an agent child asks to join it.
  ::setpgid(pid, pid);
  // The write end p[1] stays open, unused, until this process ends: its
  // closing is what tells the keeper.
  return pid;
}

Job& Job::shared() {
  // Never destroyed: threads that nobody joins may start agents while the
  // program exits.
  static Job* job = new Job(start_keeper);
  return *job;
}

Job::Job(Maker make) : make_(std::move(make)) {}

Result<pid_t> Job::group() {
  std::call_once(once_, [this] {
    auto made = make_();
    std::lock_guard lock(m_);
    if (made.ok())
      group_ = *made;
    else
      why_ = made.error();
  });
  std::lock_guard lock(m_);
  if (group_) {
    // A keeper that has died cannot end anyone: the job is gone for good.
    int status;
    pid_t w = ::waitpid(*group_, &status, WNOHANG);
    if (w == *group_) {
      group_.reset();
      why_ = "the keeper of the job has ended";
    }
  }
  if (!group_) return fail(why_);
  return *group_;
}

// ---------------------------------------------------------------------------
// Children.

struct Child::State {
  // Constant after the start.
  pid_t pid = 0;
  pid_t job_group = 0;
  Job* job = nullptr;
  bool own_group = false;
  Fd pidfd;
  // Each used by one thread at a time (see the header).
  Fd in, out, err;
  // Guards reaped and exit: a reaped pid may be reused, so the kill of the
  // tree looks at them under the same lock.
  std::mutex m;
  bool reaped = false;
  Exit exit;

  // REQUIRES: m held.
  bool reap(bool block) {
    if (reaped) return true;
    int status = 0;
    pid_t w;
    do w = ::waitpid(pid, &status, block ? 0 : WNOHANG); while (w < 0 && errno == EINTR);
    if (w == 0) return false;
    reaped = true;
    exit = w == pid ? decode(status) : Exit{};
    return true;
  }

  std::optional<Exit> wait_until(std::optional<Clock::time_point> deadline) {
    for (;;) {
      {
        std::lock_guard lock(m);
        if (reap(false)) return exit;
      }
      int timeout = deadline ? millis_until(*deadline) : -1;
      if (deadline && timeout == 0) return std::nullopt;
      if (pidfd.valid()) {
        pollfd p{pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, timeout);
      } else {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(timeout < 0 ? 20 : std::min(timeout, 20)));
      }
    }
  }
};

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->m);
    if (s_->reap(false)) return;
  }
  pid_t pid = s_->pid;
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until the program ends.
  }
}

pid_t Child::pid() const { return s_->pid; }
pid_t Child::job_group() const { return s_->job_group; }
Job* Child::job() const { return s_->job; }
int Child::stdin_fd() const { return s_->in.get(); }
int Child::stdout_fd() const { return s_->out.get(); }
int Child::stderr_fd() const { return s_->err.get(); }
Fd Child::take_stdin() { return std::move(s_->in); }
Fd Child::take_stdout() { return std::move(s_->out); }
Fd Child::take_stderr() { return std::move(s_->err); }

Status Child::write_stdin(std::string_view bytes) {
  if (!s_->in.valid()) return fail("the input of pid " + std::to_string(s_->pid) + " is closed");
  return write_all(s_->in.get(), bytes);
}

void Child::close_stdin() { s_->in.reset(); }

Result<Exit> Child::wait() { return *s_->wait_until(std::nullopt); }

std::optional<Exit> Child::wait_for(std::chrono::milliseconds limit) {
  return s_->wait_until(Clock::now() + limit);
}

void Child::kill_tree() {
  auto found = std::make_unique<PidSet>();
  std::lock_guard lock(s_->m);
  pid_t group = s_->own_group ? s_->pid : 0;
  // Once reaped, the pid itself may belong to someone else; members of its
  // group still alive keep the group id from being reused.
  end_tree(*found, s_->reaped ? 0 : s_->pid, group, ::getpid());
}

void kill_tree(pid_t pid) {
  if (pid <= 1 || pid == ::getpid()) return;
  pid_t group = ::getpgid(pid) == pid && pid != ::getpgrp() ? pid : 0;
  auto found = std::make_unique<PidSet>();
  end_tree(*found, pid, group, ::getpid());
}

Result<Child> spawn(const Spec& spec) {
  if (spec.argv.empty()) return fail("could not start a child: no program given");
  const std::string& program = spec.argv[0];
  auto refuse = [&](const std::string& why) -> Error {
    return fail("could not start " + program + ": " + why);
  };

  std::vector<std::string> env = build_env(spec.env);
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    path = find_in_path(program, env);
    if (path.empty()) return refuse(disk::reason(ENOENT));
  }
  std::error_code ec;
  // Relative paths mean the program's own folder, not the child's.
  path = std::filesystem::absolute(path, ec).string();
  if (!spec.cwd.empty()) {
    struct stat st;
    if (::stat(spec.cwd.c_str(), &st) != 0) return refuse(spec.cwd.string() + ": " + disk::reason(errno));
    if (!S_ISDIR(st.st_mode)) return refuse(spec.cwd.string() + ": " + disk::reason(ENOTDIR));
  }

  auto state = std::make_unique<Child::State>();
  Fd child_in, child_out, child_err;
  if (spec.in == Stdio::pipe) {
    if (auto r = open_pipe(child_in, state->in); !r) return refuse(r.error());
  }
  if (spec.out == Stdio::pipe) {
    if (auto r = open_pipe(state->out, child_out); !r) return refuse(r.error());
  }
  if (spec.err == Stdio::pipe) {
    if (auto r = open_pipe(state->err, child_err); !r) return refuse(r.error());
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto connect = [&](Stdio how, const Fd& pipe_end, int target, int null_flags) {
    if (how == Stdio::pipe) posix_spawn_file_actions_adddup2(&fa, pipe_end.get(), target);
    if (how == Stdio::null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
  };
  connect(spec.in, child_in, 0, O_RDONLY);
  connect(spec.out, child_out, 1, O_WRONLY);
  connect(spec.err, child_err, 2, O_WRONLY);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
  // Our own descriptors are close-on-exec; this also catches a library's.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  // The program ignores SIGPIPE; its children expect the default.
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

  pid_t join = -1;  // -1: the program's group; 0: a new one
  if (spec.agent) {
    state->job = spec.job ? spec.job : &Job::shared();
    auto g = state->job->group();
    join = g.ok() ? *g : 0;
  } else if (spec.own_group) {
    join = 0;
  }

  std::vector<char*> argv, envp;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  auto start = [&](pid_t group, pid_t& pid) {
    short f = flags;
    if (group >= 0) {
      f |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr, group);
    }
    posix_spawnattr_setflags(&attr, f);
    return posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  };
  pid_t pid = 0;
  int rc = start(join, pid);
  if (rc == EPERM && join > 0) {
    // The job's group vanished between the check and the start.
    join = 0;
    rc = start(join, pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return refuse(disk::reason(rc));

  state->pid = pid;
  state->job_group = join > 0 ? join : 0;
  state->own_group = join == 0;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) state->pidfd.reset(pidfd);
  return Child(std::move(state));
}

// ---------------------------------------------------------------------------
// Reading children.

namespace {

void keep_head(std::string& kept, uint64_t& total, const char* p, size_t n, size_t keep) {
  total += n;
  if (kept.size() < keep) kept.append(p, std::min(n, keep - kept.size()));
}

void keep_tail(std::string& kept, uint64_t& total, const char* p, size_t n, size_t keep) {
  total += n;
  kept.append(p, n);
  if (kept.size() > keep) kept.erase(0, kept.size() - keep);
}

// Splits buffered bytes into lines; the rest stays for the next read.
// Answers false when f asked to stop.
template <class F>
bool take_lines(std::string& buf, F&& f) {
  size_t start = 0;
  bool go = true;
  for (size_t nl; go && (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(buf.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    go = f(line);
  }
  buf.erase(0, start);
  return go;
}

// How long stderr may stay open after stdout ended: only a descendant that
// escaped holds it then.
constexpr std::chrono::milliseconds kStragglers{1000};

}  // namespace

Result<RunResult> run(Spec spec, const RunOptions& opt) {
  if (opt.input) spec.in = Stdio::pipe;
  TARN_TRY(Child child, spawn(spec));
  RunResult r;
  std::optional<Clock::time_point> deadline;
  if (opt.limit) deadline = Clock::now() + *opt.limit;
  Fd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
  std::string_view pending = opt.input ? std::string_view(*opt.input) : std::string_view();
  if (pending.empty()) in.reset();
  if (in.valid()) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

  PipeSignalGuard guard;
  char buf[65536];
  while (in.valid() || out.valid() || err.valid()) {
    if (deadline && !r.timed_out && millis_until(*deadline) == 0) {
      child.kill_tree();
      r.timed_out = true;
      in.reset();
      deadline = Clock::now() + kStragglers;
    } else if (deadline && r.timed_out && millis_until(*deadline) == 0) {
      break;
    }
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    if (in.valid()) fds[n] = {in.get(), POLLOUT, 0}, owners[n++] = &in;
    if (out.valid()) fds[n] = {out.get(), POLLIN, 0}, owners[n++] = &out;
    if (err.valid()) fds[n] = {err.get(), POLLIN, 0}, owners[n++] = &err;
    if (n == 0) break;
    int ready = ::poll(fds, n, deadline ? millis_until(*deadline) : -1);
    if (ready < 0 && errno != EINTR) {
      int e = errno;
      child.kill_tree();
      return fail("could not read " + spec.argv[0] + ": " + disk::reason(e));
    }
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (&fd == &in) {
        ssize_t w = ::write(in.get(), pending.data(), std::min<size_t>(pending.size(), sizeof buf));
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        // A child that stops reading its input is no failure of the run.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in.reset();
        continue;
      }
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        fd.reset();
        continue;
      }
      const std::string_view chunk(buf, static_cast<size_t>(got));
      if (&fd == &out) {
        keep_head(r.out, r.out_bytes, buf, chunk.size(), opt.keep);
        if (opt.on_out) opt.on_out(chunk);
      } else {
        keep_head(r.err, r.err_bytes, buf, chunk.size(), opt.keep);
        if (opt.on_err) opt.on_err(chunk);
      }
    }
  }
  in.reset();
  out.reset();
  err.reset();

  if (deadline && !r.timed_out) {
    if (auto e = child.wait_for(std::chrono::milliseconds(millis_until(*deadline)))) {
      r.exit = *e;
      return r;
    }
    child.kill_tree();
    r.timed_out = true;
  }
  TARN_TRY(r.exit, child.wait());
  return r;
}

Result<Drained> read_lines(Child& child, const std::function<bool(std::string_view)>& on_line,
                           const LineOptions& opt) {
  int out = child.stdout_fd();
  if (out < 0) return fail("the output of pid " + std::to_string(child.pid()) + " is not a pipe");
  int err = child.stderr_fd();
  Drained d;
  std::string out_buf, err_buf;
  std::optional<Clock::time_point> err_deadline;
  auto err_line = [&](std::string_view line) {
    opt.on_err_line(line);
    return true;
  };
  char buf[65536];
  while (out >= 0 || err >= 0) {
    if (out < 0 && err_deadline && millis_until(*err_deadline) == 0) break;
    pollfd fds[2];
    nfds_t n = 0;
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    int ready = ::poll(fds, n, out >= 0 ? -1 : millis_until(*err_deadline));
    if (ready < 0 && errno != EINTR)
      return fail("could not read pid " + std::to_string(child.pid()) + ": " + disk::reason(errno));
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_out = fds[i].fd == out;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (is_out) {
        if (got > 0) {
          out_buf.append(buf, static_cast<size_t>(got));
          if (!take_lines(out_buf, on_line)) return d;
          continue;
        }
        if (!out_buf.empty() && !on_line(out_buf)) return d;
        out = -1;
        err_deadline = Clock::now() + kStragglers;
        continue;
      }
      if (got > 0) {
        keep_tail(d.err, d.err_bytes, buf, static_cast<size_t>(got), opt.err_keep);
        if (opt.on_err_line) {
          err_buf.append(buf, static_cast<size_t>(got));
          take_lines(err_buf, err_line);
        }
        continue;
      }
      if (opt.on_err_line && !err_buf.empty()) opt.on_err_line(err_buf);
      err = -1;
    }
  }
  return d;
}

}  // namespace tarn::process
