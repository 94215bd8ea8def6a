/*
 * Appends JSON values to a line-based log and reads the last ones back. append() checks the size
 * after each write and, past the cap, replaces the file with what tail() returns, so trimming also
 * drops the lines tail() cannot parse.
 */
#include "app/jsonl.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "app/disk.h"

namespace tarn::jsonl {

void append(const std::filesystem::path& p, const Json& v) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  std::string line = json::compact(v) + "\n";
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    // One write of the whole line, so concurrent appenders never interleave.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
  }
  // This call resets ec, so an earlier folder error does not count here; a file that cannot be
  // measured is left alone.
  auto size = std::filesystem::file_size(p, ec);
  if (ec || size <= kCap) return;
  std::string kept;
  for (const auto& e : tail(p, kKeep)) (kept += json::compact(e)) += '\n';
  (void)disk::write_atomic(p, kept);
}

std::vector<Json> tail(const std::filesystem::path& p, size_t n) {
  std::vector<Json> out;
  if (n == 0) return out;
  auto body = disk::read_file(p);
  if (!body.ok() || !json::is_utf8(*body)) return out;
  for (std::string_view line : disk::split_lines(*body)) {
    Json v;
    if (!line.empty() && json::parse(line, v)) out.push_back(std::move(v));
  }
  // Trimming comes after parsing, so n counts readable values and not raw lines.
  if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<ptrdiff_t>(n));
  return out;
}

}  // namespace tarn::jsonl
