// The owner's consent through polkit: the session's authentication agent
// asks the owner to prove it is them before a guarded change goes ahead.
//
// polkit shows the message of the action's own file; it refuses details
// (and so a caller's message) from callers that are not root, so no text of
// ours reaches the prompt.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tarn::consent {

// The action the app asks polkit about.
inline constexpr std::string_view kAction = "org.tarn.confirm";

// How polkit is reached: its checking program and the folder it reads
// action files from.
struct Polkit {
  std::string program = "pkcheck";
  std::filesystem::path actions = "/usr/share/polkit-1/actions";
};

// The defaults, or $TARN_PKCHECK and $TARN_POLKIT_ACTIONS when set.
Polkit system_polkit();

// The action file: every use asks the owner for their own password again.
std::string_view policy_text();

// Writes the action file into `actions` when it is missing there and the
// folder is writable. True when the file is there afterwards.
bool install_action(const std::filesystem::path& actions);

// Whether the owner can be asked: the action file is there (installed when
// it can be) and polkit answers that this process may be authorised by
// authenticating. Any other answer, a program that does not start, or no
// answer within `limit` means no.
bool available(const Polkit& polkit, std::chrono::milliseconds limit);

// Asks the owner through the session's agent; true only when the owner
// confirmed. Waits for as long as the owner takes to answer.
bool confirm(const Polkit& polkit);

// Availability found in the background, for a caller that must not wait.
class Probe {
 public:
  Probe(Polkit polkit, std::chrono::milliseconds limit);
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The app's probe, on system_polkit() with a time limit of 5 seconds.
  static Probe& shared();

  // What the last check said; false until a check has said yes. The first
  // call starts a check in the background and does not wait for it.
  bool known();
  // Runs a check now (blocking) and remembers its answer.
  bool check();
  const Polkit& polkit() const { return state_->polkit; }

 private:
  struct State {
    State(Polkit p, std::chrono::milliseconds l) : polkit(std::move(p)), limit(l) {}
    // Constant after construction.
    const Polkit polkit;
    const std::chrono::milliseconds limit;
    // Guards the two below.
    std::mutex m;
    bool started = false;
    bool yes = false;
  };
  // Shared with a background check, which may outlive the probe (the app
  // never waits for one when it ends).
  std::shared_ptr<State> state_;
  static bool run_check(State& st);
};

}  // namespace tarn::consent
