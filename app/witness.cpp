/*
 * Records how the application ended and restarts it after a crash, with the work split between two
 * processes. The application calls install_exit_note at its start; later either on_fatal or
 * note_exit leaves its pid and code in exit.json. The witness process blocks in run_witness until
 * that pid ends, then combines the note with a process snapshot into death.json. A crash code, an
 * existing door and room under the revival ceiling together lead to a restart. The two sides share
 * nothing but files in the application data directory.
 */
#include "app/witness.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/clock.h"
#include "app/disk.h"
#include "app/launcher.h"
#include "app/paths.h"
#include "platform/process.h"
#include "platform/selfproc.h"
#include "records/forms.h"

namespace tarn::witness {

// Decides whether run_witness may revive, so adding a code here makes that ending restart the
// application. Codes from illegal instructions and divisions by zero are left out on purpose of
// the rule: they are recorded like the others.
bool is_crash_code(uint32_t code) {
  return code == access_violation || code == stack_overflow || code == heap_corruption || code == fail_fast;
}

uint32_t code_of_signal(int sig, bool near_stack) {
  switch (sig) {
    case SIGSEGV: return near_stack ? stack_overflow : access_violation;
    case SIGBUS: return access_violation;
    case SIGILL: return illegal_instruction;
    case SIGFPE: return divide_by_zero;
    default: return fail_fast;  // SIGABRT: abort and std::terminate
  }
}

// Entries must be lower case: is_tool lowers the name it looks for, not the list.
const std::vector<std::string>& process_tools() {
  static const std::vector<std::string> tools = {
      "kill", "pkill", "killall", "xkill", "top", "htop", "btop", "systemctl", "gnome-system-monitor",
      "ksysguard", "plasma-systemmonitor", "xfce4-taskmanager"};
  return tools;
}

namespace {
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
bool is_tool(const std::string& name) {
  auto& t = process_tools();
  return std::find(t.begin(), t.end(), lower(name)) != t.end();
}
}  // namespace

bool suspect_before(const procinfo::Seen& a, const procinfo::Seen& b) {
  bool ta = is_tool(a.name), tb = is_tool(b.name);
  if (ta != tb) return ta;
  if (a.has_age != b.has_age) return !a.has_age;
  return a.age_ms < b.age_ms;
}

// The filter and the cap apply to the suspects themselves; parents are looked up in the full
// snapshot, so a shell started days ago still appears in a chain.
std::vector<std::string> suspects(const std::vector<procinfo::Seen>& all, uint32_t self_pid) {
  std::vector<procinfo::Seen> kept;
  for (const auto& p : all)
    if (p.pid != self_pid && p.has_age && p.age_ms <= 60000 && lower(p.name) != "conhost.exe") kept.push_back(p);
  std::stable_sort(kept.begin(), kept.end(), suspect_before);
  // Cutting after the sort keeps tools and the youngest processes, whatever their place in the
  // snapshot.
  if (kept.size() > 8) kept.resize(8);
  std::vector<std::string> out;
  for (const auto& s : kept) {
    std::vector<std::string> parts = {s.name + " (" + std::to_string(s.pid) + ", " +
                                      std::to_string(s.age_ms / 1000) + " s before)"};
    // Pids can be reused, so parent links may form a loop; visited stops the walk at the first
    // repeat. The size limit allows the process and six ancestors.
    std::vector<uint32_t> visited = {s.pid};
    uint32_t p = s.ppid;
    while (parts.size() <= 6 && p != 0 && std::find(visited.begin(), visited.end(), p) == visited.end()) {
      visited.push_back(p);
      auto it = std::find_if(all.begin(), all.end(), [p](const procinfo::Seen& e) { return e.pid == p; });
      if (it == all.end()) {
        parts.push_back("gone (" + std::to_string(p) + ")");
        break;
      }
      parts.push_back(it->name);
      p = it->ppid;
    }
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? " \u2190 " : "") + parts[i];
    out.push_back(std::move(text));
  }
  return out;
}

// A time 1799999 ms old counts and is kept, one of 1800000 ms is dropped. A time later than at, as
// after a clock change, is kept but not counted. Both loops compare t with at before subtracting,
// because the unsigned difference would wrap.
std::optional<std::vector<uint64_t>> revive_list(const std::vector<uint64_t>& revived, uint64_t at) {
  size_t recent = 0;
  for (uint64_t t : revived)
    if (t <= at && at - t < 1800000) ++recent;
  if (recent >= 3) return std::nullopt;
  std::vector<uint64_t> kept;
  for (uint64_t t : revived)
    if (t > at || at - t <= 1799999) kept.push_back(t);
  kept.push_back(at);
  return kept;
}

Status spawn_self(std::string_view flag, uint32_t pid, const std::optional<std::string>& door) {
  std::string exe = paths::exe_path().string();
  if (exe.empty()) return fail("cannot find this program's own file");
  std::vector<std::string> argv = {exe, std::string(flag), std::to_string(pid)};
  if (door) argv.insert(argv.end(), {"--tarn-door", *door});
  TARN_TRY(auto child, process::spawn(launcher::detached_command(std::move(argv))));
  (void)child;  // never waited for
  return {};
}

void run_witness_hop(uint32_t pid, const std::optional<std::string>& door) {
  (void)spawn_self("--tarn-witness", pid, door);
}

namespace {
fs::path exit_note_path() { return paths::app_data_dir() / "exit.json"; }

// The pid must match, or a note left by another run would be taken for this one. A missing or
// malformed note gives the same code as a kill from outside.
uint32_t exit_code_of(uint32_t pid) {
  auto text = disk::read_file(exit_note_path());
  if (!text.ok()) return killed_from_outside;
  auto note = codec::from_text<forms::ExitNote>(*text);
  if (!note.ok() || note->pid != pid) return killed_from_outside;
  return note->code;
}

// A single element that is not an unsigned integer empties the list, and the ceiling then counts
// from zero.
std::vector<uint64_t> read_revived(const fs::path& p) {
  auto text = disk::read_file(p);
  if (!text.ok()) return {};
  Json v;
  if (!json::parse(*text, v) || !v.is_array()) return {};
  std::vector<uint64_t> out;
  for (const auto& e : v) {
    if (!e.is_number_unsigned()) return {};
    out.push_back(e.get<uint64_t>());
  }
  return out;
}
}  // namespace

// The snapshot is taken straight after the wait, since a short-lived process such as pkill may
// soon be gone. When the wait fails, nothing is written.
void run_witness(uint32_t pid, const std::optional<std::string>& door) {
  if (!selfproc::wait_for_exit(pid, -1)) return;
  auto seen = procinfo::snapshot();
  uint32_t code = exit_code_of(pid);
  auto commit = procinfo::commit();
  uint64_t at = uint64_t(clock::now_ms());

  forms::Death death;
  death.pid = pid;
  death.code = code;
  death.at = at;
  death.suspects = suspects(seen, uint32_t(::getpid()));
  if (commit) {
    death.commit_free_mb = commit->free_mb;
    death.commit_limit_mb = commit->limit_mb;
  }
  fs::path dir = paths::app_data_dir();
  // The ceiling is consulted last, so revived.json changes only when a revival is granted.
  if (door && paths::path_exists(*door) && is_crash_code(code)) {
    if (auto list = revive_list(read_revived(dir / "revived.json"), at)) {
      (void)disk::make_dirs(dir);
      (void)disk::write_atomic(dir / "revived.json", json::compact(Json(*list)));
      death.revived = true;
    }
  }
  (void)disk::make_dirs(dir);
  (void)disk::write_atomic(dir / "death.json", codec::to_text(death));
  if (!death.revived) return;

  // Both files are written before this pause, so the record does not depend on the witness
  // surviving it. Here door holds a value, because revived is set only under that check.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  (void)process::spawn(launcher::detached_command({*door}));
}

// ---- the exit note -----------------------------------------------------------------

namespace {

// Filled at install so the signal path needs no allocation or lock.
char note_path[4096];
// Room for the longest note_path, 4095 characters, plus ".tmp" and the terminating zero.
char note_tmp[4100];
// The first fatal signal names the crash; an abort that follows it does not.
std::atomic<bool> noted{false};
// Indexed by signal number, so a signal added to noted_signals must be below 32.
struct sigaction previous[32];
const int noted_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Replaces snprintf, which is not async-signal-safe. Digits come out last first and are copied
// back in reverse; the do loop makes zero print as "0". Returns the position after the number.
size_t put_num(char* buf, size_t at, uint64_t n) {
  char digits[24];
  int k = 0;
  do digits[k++] = char('0' + n % 10), n /= 10;
  while (n && k < 24);
  while (k > 0) buf[at++] = digits[--k];
  return at;
}

// Async-signal-safe: fixed buffers, open/write/rename only.
void write_note(uint32_t code) {
  // Holds text such as {"pid":4242,"code":3221225477}, which exit_code_of parses as a
  // forms::ExitNote, so the keys must match that form.
  char text[64];
  size_t at = 0;
  std::memcpy(text, "{\"pid\":", 7), at = 7;
  at = put_num(text, at, uint64_t(::getpid()));
  std::memcpy(text + at, ",\"code\":", 8), at += 8;
  at = put_num(text, at, code);
  text[at++] = '}';
  int fd = ::open(note_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A short write skips the rename, so a partial note does not become exit.json.
  bool whole = ::write(fd, text, at) == ssize_t(at);
  ::close(fd);
  if (whole) ::rename(note_tmp, note_path);
}

// True when the fault lies within 64 KiB of the stack pointer on either side. A null dereference
// has an address near 0, far from the stack, and gives false. Adding 65536 to fault avoids the
// wrap that subtracting from a small sp could cause.
bool fault_near_stack(const siginfo_t* info, const void* context) {
  if (!info || !context) return false;
  auto fault = reinterpret_cast<uintptr_t>(info->si_addr);
  auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  auto sp = uintptr_t(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  auto sp = uintptr_t(uc->uc_mcontext.sp);
#else
  // Without a known register layout the answer is false, and a SIGSEGV is noted as an access
  // violation.
  uintptr_t sp = 0;
  (void)uc;
#endif
  // A push or a call just below the stack pointer hit the guard page.
  return sp != 0 && fault + 65536 >= sp && fault <= sp + 65536;
}

void on_fatal(int sig, siginfo_t* info, void* context) {
  if (note_path[0] && !noted.exchange(true))
    write_note(code_of_signal(sig, sig == SIGSEGV && fault_near_stack(info, context)));
  // SA_SIGINFO tells which of the two handler members is valid; calling the other would pass the
  // wrong arguments.
  const struct sigaction& prev = previous[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
  }
  // Whatever ran before, the process ends by this signal.
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so this one is delivered on return and meets the
  // default action.
  raise(sig);
}

}  // namespace

// The paths and the directory must be ready before the first sigaction call, because the handler
// can prepare neither. Removing the old note keeps a reused pid from matching it.
void install_exit_note() {
  std::string p = exit_note_path().string();
  std::snprintf(note_path, sizeof note_path, "%s", p.c_str());
  std::snprintf(note_tmp, sizeof note_tmp, "%s.tmp", note_path);
  (void)disk::make_dirs(paths::app_data_dir());
  std::error_code ec;
  fs::remove(p, ec);
  for (int sig : noted_signals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal;
    sigemptyset(&sa.sa_mask);
    // After a stack overflow the normal stack has no room for a handler; SA_ONSTACK uses the
    // thread's alternate stack if one is registered.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(sig, &sa, &previous[sig]);
  }
}

// For ordinary code, not for a signal handler: building the text and paths allocates.
void note_exit(int status) {
  forms::ExitNote note{uint32_t(::getpid()), uint32_t(status)};
  (void)disk::write_atomic(exit_note_path(), codec::to_text(note));
}

}  // namespace tarn::witness
