// Runs update_install through the real dispatcher on the headless shell with
// the updater pointed at a test server:
//   tarn-update-driver MANIFEST_URL PUBLIC_KEY [TURN_PROGRAM]
// TURN_PROGRAM, when given, is started and registered as a running turn
// "t1", its pid printed as {"turn":…}. Prints each event as
// {"event":…,"payload":…}, then {"error":"…"} and exits 1 when the install
// stays; a good install ends the process with status 0.
#include <cstdio>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "app/dispatch.h"
#include "app/update.h"
#include "platform/headless.h"
#include "platform/process.h"
#include "turns/router.h"

using namespace tarn;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  update::configure({{argv[1]}, argv[2]});
  std::mutex out_lock;  // keeps printed lines whole
  headless::HeadlessShell shell;
  shell.on_event([&](const headless::Event& e) {
    Json line = {{"event", e.event}, {"payload", e.payload}};
    std::lock_guard g(out_lock);
    std::printf("%s\n", json::compact(line).c_str());
    std::fflush(stdout);
  });
  runtime::Runtime rt;
  app::Handle handle(shell, rt);
  app::register_states(handle);
  std::optional<process::Child> turn;
  if (argc == 4) {
    process::Spec spec;
    spec.argv = {argv[3]};
    spec.own_group = true;
    spec.out = spec.err = process::Stdio::null;
    auto c = process::spawn(spec);
    if (!c.ok()) return 3;
    turn.emplace(std::move(*c));
    auto* running = handle.state<router::Running>();
    std::lock_guard g(running->lock);
    running->turns["t1"] = int(turn->pid());
    std::printf("%s\n", json::compact(Json{{"turn", turn->pid()}}).c_str());
  }
  dispatch::Table t;
  update::register_commands(t);
  dispatch::Dispatcher d(std::move(t), handle);
  std::optional<Result<Json>> answer;  // GUI thread only
  d.call("update_install", Json::object(), "main", [&](Result<Json> r) {
    shell.post_gui([&, r = std::move(r)]() mutable { answer.emplace(std::move(r)); });
  });
  shell.run_until([&] { return answer.has_value(); });
  Json line = {{"error", answer->ok() ? "answered" : answer->error()}};
  std::printf("%s\n", json::compact(line).c_str());
  std::fflush(stdout);
  rt.stop();
  return 1;
}
