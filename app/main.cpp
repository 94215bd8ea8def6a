// The tarn executable. Until the desktop shell is plugged in, the app runs
// on the headless shell: commands and events work, no window is shown.
#include <csignal>
#include <cstdio>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatch.h"
#include "platform/headless.h"

using namespace tarn;

namespace {
headless::HeadlessShell* running_shell = nullptr;
void on_stop(int) {
  // exit() only takes a lock and notifies; good enough for an interactive stop.
  if (running_shell) running_shell->exit(0);
}
}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  headless::HeadlessShell shell;
  running_shell = &shell;
  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  runtime::Runtime rt;
  app::Handle handle(shell, rt);
  app::register_states(handle);
  dispatch::Dispatcher dispatcher(commands::all(), handle);
  handle.set_dispatcher(&dispatcher);
  std::fprintf(stderr, "Tarn is running without a window; Ctrl+C ends it.\n");
  int code = shell.run();
  rt.stop();
  return code;
}
