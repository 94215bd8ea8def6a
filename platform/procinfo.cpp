/*
 * Reads process and memory facts out of /proc text and reports what it cannot read as missing, not
 * as an error. A snapshot walks the numbered directories under a root, splits each stat text with
 * stat_fields, and turns the start time into an age by the boot clock. The commit figures come
 * from one pass over the meminfo lines. Nothing is kept between calls.
 */
#include "platform/procinfo.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/disk.h"

namespace tarn::procinfo {

namespace fs = std::filesystem;

namespace {
std::optional<uint64_t> number(std::string_view s) {
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12ab" stops early and gives nothing, as do "" and "-1". This
  // is what keeps names such as "self" out of the snapshot.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

uint64_t boot_ms() {
  // CLOCK_BOOTTIME counts time spent suspended, as the start time in stat does, so the two can be
  // subtracted.
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}
}  // namespace

std::vector<std::string> stat_fields(std::string_view stat) {
  std::vector<std::string> fields;
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return fields;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<Seen> snapshot(const fs::path& root) {
  std::vector<Seen> out;
  const long ticks = sysconf(_SC_CLK_TCK);
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  // A failed step ends the walk, and the entries found so far are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    auto pid = number(it->path().filename().string());
    if (!pid || *pid > UINT32_MAX) continue;
    auto stat = disk::read_file(it->path() / "stat");
    // A process can end between the listing and this read; it is then left out.
    if (!stat.ok()) continue;
    size_t open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    Seen s;
    s.pid = uint32_t(*pid);
    s.name = stat->substr(open + 1, close - open - 1);
    const std::vector<std::string> fields = stat_fields(*stat);
    // Index is the field number less 3: fields[1] is the parent pid (field 4) and fields[19] the
    // start time (field 22), hence at least 20.
    if (fields.size() < 20) continue;
    s.ppid = uint32_t(number(fields[1]).value_or(0));
    if (auto start = number(fields[19]); start && ticks > 0) {
      // Clock ticks to milliseconds: 12345 ticks at 100 per second are 123450 ms. Multiplying
      // first keeps the part below a second.
      uint64_t started = *start * 1000 / uint64_t(ticks), now = boot_ms();
      s.has_age = true;
      s.age_ms = now > started ? now - started : 0;
    }
    // Arguments are separated by NUL bytes. Kernel threads have an empty cmdline and keep the
    // short name.
    if (auto cmd = disk::read_file(it->path() / "cmdline"); cmd.ok() && !cmd->empty()) {
      std::string argv0 = cmd->substr(0, cmd->find('\0'));
      std::string base = fs::path(argv0).filename().string();
      if (!base.empty()) s.name = base;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<Commit> commit(const fs::path& meminfo) {
  auto text = disk::read_file(meminfo);
  if (!text.ok()) return std::nullopt;
  std::optional<uint64_t> limit, committed;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string key;
    uint64_t kb = 0;
    if (!(l >> key >> kb)) continue;
    if (key == "CommitLimit:") limit = kb;
    else if (key == "Committed_AS:") committed = kb;
  }
  if (!limit || !committed) return std::nullopt;
  // KiB to MiB, rounded down. Overcommit can push the committed figure past the limit, where the
  // unsigned subtraction would wrap, so that case gives 0.
  return Commit{*limit >> 10, *limit > *committed ? (*limit - *committed) >> 10 : 0};
}

}  // namespace tarn::procinfo
