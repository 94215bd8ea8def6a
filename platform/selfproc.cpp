/*
 * Starts, awaits and replaces processes by way of the program's own executable path and Linux
 * pidfds. Both ways of starting put that path first in the argument list, so args holds only what
 * follows the program name.
 */
#include "platform/selfproc.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/disk.h"
#include "app/paths.h"
#include "platform/process.h"

namespace tarn::selfproc {

namespace {
// The pointers lead into exe and args, so both must outlive the result and stay unchanged. execv
// needs the closing null.
std::vector<char*> argv_of(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}
}  // namespace

Status spawn_self(const std::vector<std::string>& args) {
  std::string exe = paths::exe_path().string();
  if (exe.empty()) return fail("cannot find this program's own file");
  process::Spec spec;
  spec.argv.push_back(exe);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.out = process::Stdio::null;
  spec.err = process::Stdio::null;
  spec.own_group = true;
  TARN_TRY(auto child, process::spawn(spec));
  (void)child;  // not waited for: the copy outlives this process
  return {};
}

bool wait_for_exit(uint32_t pid, int timeout_ms) {
  // A pidfd stays bound to this one process even if its number is reused later, and becomes
  // readable when the process ends.
  int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
  }
  ::close(fd);
  // Also true after a timeout: the result tells that the process could be watched, not that it
  // ended.
  return true;
}

Status restart_self(const std::vector<std::string>& args) {
  std::string exe = paths::exe_path().string();
  if (exe.empty()) return fail("cannot find this program's own file");
  auto argv = argv_of(exe, args);
  ::execv(exe.c_str(), argv.data());
  // Reached only when execv fails, since success does not return.
  return fail("cannot start " + exe + " again: " + disk::reason(errno));
}

}  // namespace tarn::selfproc
