/*
 * Runs polkit's pkcheck to learn whether the owner can be asked, and then to ask. available and
 * confirm share one command line but differ in the interaction flag and in the exit code they
 * accept: 2 for the first, success for the second. confirm installs nothing, so the action file
 * must be in place before it. Probe keeps the last answer of available in a State shared with a
 * detached thread.
 */
#include "platform/consent.h"

#include <unistd.h>

#include <cstdlib>

#include "app/disk.h"
#include "platform/process.h"
#include "platform/procinfo.h"

namespace tarn::consent {

namespace {

// The action id must match kAction, which names the file and is what pkcheck is asked about.
constexpr std::string_view kPolicy = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <vendor>Tarn</vendor>
  <action id="org.tarn.confirm">
    <description>Confirm a change to Tarn's privacy lock</description>
    <message>Tarn asks you to confirm that it is you before a privacy pin or the confirmation password changes</message>
    <defaults>
      <allow_any>auth_self</allow_any>
      <allow_inactive>auth_self</allow_inactive>
      <allow_active>auth_self</allow_active>
    </defaults>
  </action>
</policyconfig>
)";

// pkcheck's answer for "authorised after authenticating, and no one was asked".
constexpr int kChallenge = 2;

std::filesystem::path action_file(const std::filesystem::path& actions) {
  return actions / (std::string(kAction) + ".policy");
}

// This process as polkit's subject: pid, start time and uid, so a reused
// pid cannot stand in for it.
std::string subject() {
  std::string pid = std::to_string(::getpid());
  auto stat = disk::read_file("/proc/self/stat");
  if (!stat.ok()) return pid;
  // The start time is field 22.
  auto fields = procinfo::stat_fields(*stat);
  // The list starts at the third field of the stat line, so field 22 is at index 22 - 3 = 19.
  // Without it the pid alone is sent.
  if (fields.size() < 20) return pid;
  return pid + "," + fields[19] + "," + std::to_string(::getuid());
}

process::Spec pkcheck(const Polkit& polkit, bool interactive) {
  process::Spec spec;
  spec.argv = {polkit.program, "--action-id", std::string(kAction), "--process", subject()};
  if (interactive) spec.argv.push_back("--allow-user-interaction");
  // Ends with the app, so no prompt outlives it.
  spec.agent = true;
  return spec;
}

}  // namespace

Polkit system_polkit() {
  Polkit p;
  if (const char* v = std::getenv("TARN_PKCHECK"); v && *v) p.program = v;
  if (const char* v = std::getenv("TARN_POLKIT_ACTIONS"); v && *v) p.actions = v;
  return p;
}

std::string_view policy_text() { return kPolicy; }

bool install_action(const std::filesystem::path& actions) {
  const auto file = action_file(actions);
  std::error_code ec;
  // An existing file is never rewritten, so an administrator's edits survive.
  if (std::filesystem::exists(file, ec)) return true;
  if (::access(actions.c_str(), W_OK) != 0) return false;
  return disk::write_atomic(file, kPolicy).ok();
}

bool available(const Polkit& polkit, std::chrono::milliseconds limit) {
  if (!install_action(polkit.actions)) return false;
  process::RunOptions opt;
  opt.limit = limit;
  opt.keep = 4096;
  auto r = process::run(pkcheck(polkit, false), opt);
  return r.ok() && !r->timed_out && r->exit.signal == 0 && r->exit.code == kChallenge;
}

bool confirm(const Polkit& polkit) {
  process::RunOptions opt;
  opt.keep = 4096;
  auto r = process::run(pkcheck(polkit, true), opt);
  return r.ok() && r->exit.success();
}

Probe::Probe(Polkit polkit, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(std::move(polkit), limit)) {}

// The environment is read on the first call only; later changes do not reach this probe.
Probe& Probe::shared() {
  // Never destroyed: a check may still run while the program ends.
  static Probe* probe = new Probe(system_polkit(), std::chrono::seconds(5));
  return *probe;
}

bool Probe::run_check(State& st) {
  // Runs before the lock is taken, so known() is not held up while pkcheck works. When checks
  // overlap, the last to finish sets the answer.
  bool yes = available(st.polkit, st.limit);
  std::lock_guard lock(st.m);
  st.started = true;
  st.yes = yes;
  return yes;
}

bool Probe::known() {
  std::lock_guard lock(state_->m);
  if (!state_->started) {
    // Set under the lock before the thread starts, so concurrent callers start one check between
    // them. The thread's copy of state_ keeps State alive if the probe goes first.
    state_->started = true;
    std::thread([st = state_] {
      try {
        run_check(*st);
      } catch (...) {
        // An unanswered check leaves "not available".
      }
    }).detach();
  }
  return state_->yes;
}

bool Probe::check() { return run_check(*state_); }

}  // namespace tarn::consent
