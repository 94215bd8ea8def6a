#include "platform/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/disk.h"
#include "platform/process.h"

namespace tarn::files {

namespace {
int rename_noreplace(const fs::path& from, const fs::path& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  return errno;
#else
  return EINVAL;
#endif
}
}  // namespace

Status move_new(const fs::path& from, const fs::path& to, int* err) {
  int e = rename_noreplace(from, to);
  if (e == EINVAL || e == ENOSYS) {
    // A file system without the no-replace flag: a hard link claims the name
    // of a file atomically; a folder can only be checked first.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
      e = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      e = ::link(from.c_str(), to.c_str()) == 0 ? (::unlink(from.c_str()) == 0 ? 0 : errno) : errno;
    } else if (::lstat(to.c_str(), &st) == 0) {
      e = EEXIST;
    } else {
      e = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
  }
  if (e == 0) return {};
  if (err) *err = e;
  return fail(disk::reason(e));
}

Status remove_tree(const fs::path& p) {
  std::error_code ec;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(disk::reason(ec));
  return {};
}

Status copy_content(const fs::path& from, const fs::path& to) {
  // Non-blocking so that a pipe at `from` is refused rather than waited on.
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return fail(disk::reason(errno));
  struct stat st;
  int bad = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (bad) {
    ::close(in);
    return fail(disk::reason(bad));
  }
  struct stat at;
  if (::lstat(to.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) ::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fail(disk::reason(e));
  }
  Status written;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) written = fail(disk::reason(errno));
    if (n <= 0) break;
    written = process::write_all(out, std::string_view(buf, size_t(n)));
    if (!written.ok()) break;
  }
  ::close(in);
  if (::close(out) != 0 && written.ok()) written = fail(disk::reason(errno));
  return written;
}

}  // namespace tarn::files
