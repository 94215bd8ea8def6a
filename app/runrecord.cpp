/*
 * Keeps a record of the running process on disk and, at the next start, turns what the last
 * process left behind into one line of text. start_witness drives it: it reads the old files,
 * writes a fresh record, spawns the witness and hands a refresh loop to the caller. The line is
 * put together from run.json, closed.json, panic.log and death.json, and a file that cannot be
 * used counts as absent. The loop and the getters share one process-wide set of values, with a
 * separate mutex for the run and for the line.
 */
#include "app/runrecord.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <mutex>

#include "app/clock.h"
#include "app/closing.h"
#include "app/disk.h"
#include "app/launcher.h"
#include "app/logs.h"
#include "app/paths.h"
#include "app/witness.h"

namespace tarn::runrecord {

namespace fs = std::filesystem;

namespace {
struct Values {
  std::mutex run_lock;  // guards run
  std::optional<forms::Run> run;
  std::mutex line_lock;  // guards line
  std::optional<std::string> line;
};
// Built on first use, so the getters also work before start_witness has run and then answer
// nothing.
Values& values() {
  static Values v;
  return v;
}

// A file that cannot be read and one that does not decode give the same empty answer.
template <class T>
std::optional<T> read_record(const fs::path& p) {
  auto text = disk::read_file(p);
  if (!text.ok()) return std::nullopt;
  auto r = codec::from_text<T>(*text);
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

// Takes the last qualifying line in file order, without comparing times between lines. Lines
// stamped before start belong to earlier runs and are passed over.
std::string panic_text(const fs::path& dir, uint64_t start) {
  auto text = disk::read_file(dir / "panic.log");
  std::optional<std::vector<std::string>> last;
  if (text.ok()) {
    for (std::string_view line : disk::split_lines(*text)) {
      std::vector<std::string> f;
      size_t at = 0;
      // Cuts at no more than four tabs, so the fifth field, the message, keeps any tabs of its
      // own.
      while (f.size() < 4) {
        size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos) break;
        f.emplace_back(line.substr(at, tab - at));
        at = tab + 1;
      }
      // The remainder is added even when it is empty, so f[0] exists for a blank line too.
      f.emplace_back(line.substr(at));
      int64_t t = 0;
      auto r = std::from_chars(f[0].data(), f[0].data() + f[0].size(), t);
      // The whole first field must be a number: "12x" stops short of the end and is skipped. The
      // sign is tested before the cast, since a negative value would become a huge unsigned one
      // and pass as recent.
      if (r.ec != std::errc() || r.ptr != f[0].data() + f[0].size() || t < 0 || uint64_t(t) < start) continue;
      // A short line is padded with empty fields, so indexes 2 to 4 below are valid.
      f.resize(5);
      last = std::move(f);
    }
  }
  if (!last) return "no panic recorded \u2014 killed from outside, or a crash the panic hook could not see";
  return "panic in \u00ab" + (*last)[2] + "\u00bb at " + (*last)[3] + ": " + (*last)[4];
}

// A value above INT64_MAX would not survive the signed cast, so it shows as "?".
std::string stamp(uint64_t ms) { return ms > uint64_t(INT64_MAX) ? "?" : clock::format_stamp(int64_t(ms)); }
}  // namespace

void write_run_record(const fs::path& dir, const forms::Run& run) {
  (void)disk::write_atomic(dir / "run.json", codec::to_text(run));
}

std::string explain_code(uint32_t code) {
  switch (code) {
    case 0: return "exit code 0 \u2014 the process ended itself (ExitProcess), not a kill";
    case 1: return "exit code 1 \u2014 what `taskkill /F` and Task Manager leave (TerminateProcess from outside)";
    case 0xC000013A: return "exit code 0xC000013A \u2014 Ctrl+C / Ctrl+Break of a console it was attached to";
    case 0xC0000409: return "exit code 0xC0000409 \u2014 a fail-fast crash (abort)";
    case 0xC0000005: return "exit code 0xC0000005 \u2014 an access violation crash";
    case 0xC00000FD: return "exit code 0xC00000FD \u2014 a stack overflow";
    case 0x40010004: return "exit code 0x40010004 \u2014 terminated by a debugger or the session ending";
    // Other codes are given in both notations, for example 259 (0x00000103).
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", code);
      return "exit code " + std::to_string(code) + " (0x" + hex + ")";
    }
  }
}

std::string witness_text(const std::optional<forms::Death>& death) {
  if (!death) return " \u00b7 no witness record";
  std::string s = explain_code(death->code) + " \u00b7 ";
  if (death->suspects.empty()) {
    s += "no process had started in the minute before";
  } else {
    s += "started in the minute before: ";
    for (size_t i = 0; i < death->suspects.size(); ++i) s += (i ? "; " : "") + death->suspects[i];
  }
  // Both figures are needed, as the text compares one with the other.
  if (death->commit_free_mb && death->commit_limit_mb) {
    uint64_t free = *death->commit_free_mb, limit = *death->commit_limit_mb, gb = limit / 1024;
    // Low means under 1024 MB or under a twentieth of the limit. With 1500 MB of 40000, 1500 * 20
    // = 30000 is below 40000, so it counts as low and reads "1500 MB of 39 GB", the division
    // rounding down.
    if (free < 1024 || free * 20 < limit)
      s += " \u00b7 the SYSTEM was out of memory: " + std::to_string(free) + " MB of " + std::to_string(gb) +
           " GB commit free \u2014 another program held it, and any allocation Tarn made could fail";
    else
      s += " \u00b7 system commit free: " + std::to_string(free) + " MB of " + std::to_string(gb) + " GB";
  }
  if (death->revived) s += " \u00b7 Tarn brought itself back";
  return " \u00b7 ended at " + stamp(death->at) + " \u00b7 witness: " + s;
}

std::optional<std::string> previous_run_line(const fs::path& dir, uint32_t self_pid, int64_t now) {
  auto run = read_record<forms::Run>(dir / "run.json");
  if (!run || run->pid == self_pid) return std::nullopt;
  if (auto text = disk::read_file(dir / "closed.json"); text.ok()) {
    // A close record counts only if it is not older than the run's start; an older one was left by
    // an earlier run. Equal times count as closed in order.
    auto at = closing::read_closed_record(*text);
    if (at && *at >= 0 && uint64_t(*at) >= run->start) return std::nullopt;
  }
  auto death = read_record<forms::Death>(dir / "death.json");
  // A death record with another pid describes some other process and must not be pinned on this
  // run.
  if (death && death->pid != run->pid) death.reset();
  // shown is tested first because it is the state at the last refresh, while ever only says that
  // the window was visible at some time.
  std::string window = run->shown  ? "the window was visible"
                       : run->ever ? "the window had been visible, hidden at the end (tray)"
                                   : "the window NEVER became visible";
  // The comparison keeps the unsigned subtraction from wrapping when alive lies before start; that
  // gives 0. Otherwise 65500 ms gives 65 s.
  uint64_t secs = run->alive > run->start ? (run->alive - run->start) / 1000 : 0;
  return clock::format_stamp(now) + " \u00b7 " + run->ver + " (pid " + std::to_string(run->pid) + ") started " +
         stamp(run->start) + ", last alive " + stamp(run->alive) + " (~" + std::to_string(secs) + " s), " + window +
         " \u2014 ended WITHOUT an orderly close; " + panic_text(dir, run->start) + witness_text(death);
}

std::optional<forms::Run> current_run() {
  std::lock_guard g(values().run_lock);
  return values().run;
}

std::optional<std::string> previous_line() {
  std::lock_guard g(values().line_lock);
  return values().line;
}

void start_witness(const std::function<bool()>& visible, const std::function<void(std::function<void()>)>& start,
                   const std::function<bool(std::chrono::milliseconds)>& sleep) {
  logs::set_run_version(std::string(launcher::running_version));
  fs::path dir = paths::app_data_dir();
  uint32_t pid = uint32_t(::getpid());
  // This must come before write_run_record below, which replaces the previous run's run.json.
  if (auto line = previous_run_line(dir, pid, clock::now_ms())) {
    logs::append_run_log(dir / "runs.log", *line + "\n", 32768);
    std::lock_guard g(values().line_lock);
    values().line = *line;
  }
  forms::Run run;
  run.pid = pid;
  run.ver = std::string(launcher::running_version);
  run.start = run.alive = uint64_t(clock::now_ms());
  write_run_record(dir, run);
  {
    std::lock_guard g(values().run_lock);
    values().run = run;
  }
  (void)witness::spawn_self("--tarn-witness-hop", pid, paths::utf8(paths::launcher_path()));
  // Everything is captured by value because the loop may outlive this call. It sleeps before its
  // first refresh and ends once sleep answers false.
  start([visible, sleep, dir] {
    while (sleep(std::chrono::seconds(20))) {
      bool shown = visible();
      // The record is copied under the lock and written after its release, so current_run never
      // waits for the disk.
      std::optional<forms::Run> copy;
      {
        std::lock_guard g(values().run_lock);
        if (values().run) {
          values().run->alive = uint64_t(clock::now_ms());
          values().run->shown = shown;
          // Once true, ever stays true, even when the window is hidden later.
          values().run->ever = values().run->ever || shown;
          copy = values().run;
        }
      }
      if (copy) write_run_record(dir, *copy);
    }
  });
}

}  // namespace tarn::runrecord
