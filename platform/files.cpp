#include "platform/files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "app/disk.h"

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

}  // namespace tarn::files
