/*
 * Wraps POSIX file calls so that failures come back as values with one wording, built by reason().
 * Reads and writes loop, since the kernel may move fewer bytes than asked and a signal may
 * interrupt a call. write_atomic hands out the raw errno as well, which a caller can pass to
 * is_busy_error.
 */
#include "app/disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarn::disk {

std::string reason(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string reason(const std::error_code& ec) {
  // Both categories carry errno values here; another category has its own numbering, so only its
  // own message fits.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return reason(ec.value());
  return ec.message();
}

Result<std::string> read_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(p.string() + ": " + reason(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(p.string() + ": " + reason(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write is no error: the loop goes on with what is left.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}
std::atomic<unsigned> tmp_counter{0};
}  // namespace

Status write_atomic(const fs::path& p, std::string_view bytes, int* err, bool* at_rename) {
  // Unique per process and call, so two writers of one file never share a temporary.
  fs::path tmp = p;
  // For "f.json" this gives a name like "f.json.tmp4242-0". Staying in the same folder keeps the
  // rename within one file system, which rename requires.
  tmp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(tmp_counter++);
  int e = 0;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    e = errno;
  } else {
    e = write_all(fd, bytes);
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete contents.
    if (!e && ::fsync(fd) != 0) e = errno;
    ::close(fd);
    bool renaming = false;
    if (!e && ::rename(tmp.c_str(), p.c_str()) != 0) e = errno, renaming = true;
    if (e) ::unlink(tmp.c_str());
    if (at_rename) *at_rename = renaming;
  }
  if (fd < 0 && at_rename) *at_rename = false;
  if (err) *err = e;
  if (e) return fail(reason(e));
  return {};
}

Status make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fail(reason(ec));
  return {};
}

// The results are views into the caller's text and are valid only as long as it is. "a\r\n\nb"
// gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view rest) {
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_busy_error(int err) {
  return err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY;
}

bool is_busy_error(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != std::generic_category())
    return false;
  return is_busy_error(ec.value());
}

}  // namespace tarn::disk
