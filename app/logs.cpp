/*
 * Keeps the recent log lines and the run's version text in memory, each behind its own mutex, and
 * appends to text logs on disk. The memory parts can be used from several threads and hand out
 * copies. The file part takes no lock and ignores failures, so logging cannot stop its caller.
 */
#include "app/logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <system_error>

#include "app/clock.h"
#include "app/disk.h"
#include "app/json.h"
#include "app/paths.h"

namespace tarn::logs {

namespace {
std::mutex trail_lock;  // guards trail
std::deque<std::string> trail;

std::mutex version_lock;  // guards version
std::string version;
}  // namespace

std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character. A byte that cannot lead one counts as a
    // character of its own, so the loop moves on even in broken text.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    i += len;
    ++count;
  }
  // A character cut off at the end of the text can push i past it, hence the limit.
  return std::string(text.substr(0, std::min(i, text.size())));
}

void log_trail(std::string_view text) {
  // Built before the lock is taken, so other threads wait only for the push and the trim.
  std::string line = clock::time_of_day() + " \u00b7 " + first_chars(text, 200);
  std::lock_guard g(trail_lock);
  trail.push_back(std::move(line));
  while (trail.size() > 10) trail.pop_front();
}

std::vector<std::string> log_trail_lines() {
  std::lock_guard g(trail_lock);
  return {trail.begin(), trail.end()};
}

void append_run_log(const std::filesystem::path& p, std::string_view text, size_t cap) {
  std::error_code ec;
  std::filesystem::create_directories(paths::app_data_dir(), ec);
  auto size = std::filesystem::file_size(p, ec);
  // A file that does not exist yet sets ec and skips the cut.
  if (!ec && size > cap) {
    // A log that cannot be read or is not UTF-8 is not cut; the new text is still appended.
    if (auto body = disk::read_file(p); body.ok() && json::is_utf8(*body)) {
      const auto lines = disk::split_lines(*body);
      std::string kept;
      // With 30 lines this starts at index 10; with 20 or fewer, at 0.
      size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
      for (size_t i = from; i < lines.size(); ++i) (kept += lines[i]) += '\n';
      (void)disk::write_atomic(p, kept);
    }
  }
  // Opened after the cut, so the text lands in the rewritten file. O_APPEND puts each write at the
  // current end, also when another process has the log open.
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

std::string run_version() {
  std::lock_guard g(version_lock);
  return version;
}

void set_run_version(std::string v) {
  std::lock_guard g(version_lock);
  version = std::move(v);
}

}  // namespace tarn::logs
