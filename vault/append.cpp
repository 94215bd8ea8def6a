#include "vault/append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/disk.h"

namespace tarn::append {

Status whole(const std::filesystem::path& p, std::string_view bytes, bool* opened) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (opened) *opened = fd >= 0;
  if (fd < 0) return fail(disk::reason(errno));
  // One write: O_APPEND places it whole at the end, after any other writer's.
  ssize_t n;
  do n = ::write(fd, bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (n < 0) return fail(disk::reason(err));
  if (static_cast<size_t>(n) != bytes.size()) return fail(disk::reason(ENOSPC));
  return {};
}

}  // namespace tarn::append
