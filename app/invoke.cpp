// tarn-invoke COMMAND [JSON-ARGS]: runs one command through the real
// dispatcher on the headless shell. Prints each event emitted meanwhile as
// {"event":…,"payload":…}, then {"ok":…} or {"error":"…"}; exits 0 or 1.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatch.h"
#include "platform/headless.h"

using namespace tarn;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tarn-invoke COMMAND [JSON-ARGS]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  Json args = Json::object();
  if (argc == 3 && !json::parse(argv[2], args)) {
    std::fprintf(stderr, "tarn-invoke: the arguments are not JSON\n");
    return 2;
  }

  std::mutex out_lock;  // keeps printed lines whole
  headless::HeadlessShell shell;
  shell.on_event([&](const headless::Event& e) {
    Json line = Json::object();
    line["event"] = e.event;
    if (!e.label.empty()) line["label"] = e.label;
    line["payload"] = e.payload;
    std::lock_guard g(out_lock);
    std::printf("%s\n", json::compact(line).c_str());
    std::fflush(stdout);
  });

  int code = 1;
  {
    runtime::Runtime rt;
    app::Handle handle(shell, rt);
    app::register_states(handle);
    dispatch::Dispatcher dispatcher(commands::all(), handle);
    handle.set_dispatcher(&dispatcher);

    std::optional<Result<Json>> answer;  // touched on the GUI thread only
    dispatcher.call(argv[1], std::move(args), "main", [&](Result<Json> r) {
      // Answers come back through the GUI thread, as in the app.
      shell.post_gui([&, r = std::move(r)]() mutable { answer.emplace(std::move(r)); });
    });
    shell.run_until([&] { return answer.has_value(); });

    Json line = Json::object();
    if (answer->ok()) {
      line["ok"] = answer->value();
      code = 0;
    } else {
      line["error"] = answer->error();
    }
    std::lock_guard g(out_lock);
    std::printf("%s\n", json::compact(line).c_str());
    std::fflush(stdout);
    rt.stop();
  }
  return code;
}
