#include "platform/selfproc.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/disk.h"
#include "app/paths.h"

extern char** environ;

namespace tarn::selfproc {

namespace {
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
  auto argv = argv_of(exe, args);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("cannot start " + exe + ": " + disk::reason(rc));
  return {};
}

bool wait_for_exit(uint32_t pid, int timeout_ms) {
  int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return true;
}

Status restart_self(const std::vector<std::string>& args) {
  std::string exe = paths::exe_path().string();
  if (exe.empty()) return fail("cannot find this program's own file");
  auto argv = argv_of(exe, args);
  ::execv(exe.c_str(), argv.data());
  return fail("cannot start " + exe + " again: " + disk::reason(errno));
}

}  // namespace tarn::selfproc
