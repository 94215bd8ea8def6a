/*
 * Turns a command line into one of several process roles and, for the ordinary one, builds and
 * runs the desktop application. app_main serves the witness roles first, waits out a predecessor
 * and gives the launcher its chance, and only then installs the panic hook and enters
 * run_application. There a second start hands its arguments to the running instance, while the
 * first one builds context, shell, handle and dispatcher, wires the hooks and runs the GUI loop,
 * where setup_app is the first task posted here. Background threads are joined once the loop ends,
 * before the objects they use are destroyed.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/actions.h"
#include "app/app.h"
#include "app/clock.h"
#include "app/closing.h"
#include "app/commands.h"
#include "app/context.h"
#include "app/dispatch.h"
#include "app/launcher.h"
#include "app/logs.h"
#include "app/paths.h"
#include "app/runrecord.h"
#include "app/update.h"
#include "app/win.h"
#include "app/witness.h"
#include "platform/consent.h"
#include "platform/gtk_shell.h"
#include "platform/instance.h"
#include "platform/selfproc.h"
#include "surfaces/capture.h"

namespace tarn::startup {

// ---- arguments -----------------------------------------------------------------

namespace {
// Matches whole arguments, case included. The first occurrence wins, so the helpers built on this
// ignore later repeats of a flag.
std::optional<size_t> find_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == flag) return i;
  return std::nullopt;
}

bool has_flag(const std::vector<std::string>& args, std::string_view flag) { return find_flag(args, flag).has_value(); }

// Absent both when the flag is missing and when it is the last argument. The next argument is
// taken as it stands, even if it looks like another flag.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view flag) {
  auto i = find_flag(args, flag);
  if (!i || *i + 1 >= args.size()) return std::nullopt;
  return args[*i + 1];
}

// An empty string counts as blank. The cast matters because isspace is undefined for negative char
// values, which bytes above 127 can be.
bool blank(std::string_view s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

std::optional<uint32_t> arg_flag_pid(const std::vector<std::string>& args, std::string_view flag) {
  auto v = flag_value(args, flag);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // A lone "+" is empty by now and is refused like an empty value.
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    // Checked after each digit, so n never exceeds 32 bits before the next multiplication and
    // cannot wrap. For "4294967296" n is 429496729 before the last digit, then 4294967296, one
    // above the limit.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(n);
}

std::optional<std::string> capture_path(const std::vector<std::string>& args) {
  auto v = flag_value(args, "--capture");
  if (!v || blank(*v)) return std::nullopt;
  return v;
}

std::vector<std::string> drop_after(std::vector<std::string> args) {
  auto i = find_flag(args, "--after");
  if (!i) return args;
  // Clamped to the end for a flag without a value: in {"a", "--after"} the flag sits at 1, so 3
  // becomes 2 and only the flag is erased.
  auto end = args.begin() + std::ptrdiff_t(std::min(*i + 2, args.size()));
  args.erase(args.begin() + std::ptrdiff_t(*i), end);
  return args;
}

bool is_weekend(int64_t ms) {
  time_t t = time_t(ms / 1000);
  tm local{};
  // A time that cannot be converted counts as a weekday, so an autostart then goes ahead.
  if (!localtime_r(&t, &local)) return false;
  // tm_wday counts from Sunday as 0, which makes Saturday 6.
  return local.tm_wday == 0 || local.tm_wday == 6;
}

// ---- panics ----------------------------------------------------------------------

namespace {

// Filled at install so the signal path needs no allocation or lock.
char panic_path[4096];
// A copy of the run version taken at install, so app_main sets the version before it installs the
// hook.
char panic_version[128];
// Set by whichever fatal path records first. std::terminate ends in abort, and the SIGABRT from
// that would otherwise add a second line for the same failure. record_panic leaves it alone, so an
// exception caught on one thread does not silence a later crash.
std::atomic<bool> panic_recorded{false};
std::terminate_handler previous_terminate = nullptr;
// Indexed by signal number, not by position in fatal_signals, so a signal added there must be
// below 32.
struct sigaction previous_actions[32];
const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::string thread_name() {
  // On Linux the main thread's id equals the process id.
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[32] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !name[0]) return "unnamed";
  // A thread that was never named carries the program's name.
  char prog[32] = {0};
  prctl(PR_GET_NAME, prog);
  // The kernel keeps at most 15 characters of a thread name, so the program's name is cut to the
  // same length before comparing.
  std::string exe = paths::exe_path().filename().string().substr(0, 15);
  if (std::string_view(name) == exe) return "unnamed";
  return name;
}

// The ordinary path, which allocates and goes through logs; the signal handler writes its own line
// instead.
void write_panic(std::string_view message, std::string_view place) {
  std::string line = panic_line(clock::now_ms(), logs::run_version(), thread_name(), place, message);
  logs::append_run_log(paths::app_data_dir() / "panic.log", line, 65536);
}

// Rethrows the current exception to find its type and message; a terminate without an exception,
// or with another type, keeps "(no message)". The earlier handler runs last, and abort covers the
// case where there is none or it returns.
[[noreturn]] void on_terminate() {
  std::string message = "(no message)";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = s;
    } catch (...) {
    }
  }
  if (!panic_recorded.exchange(true)) write_panic(message, "");
  if (previous_terminate) previous_terminate();
  std::abort();
}

// Async-signal-safe from here: no allocation, no locks, only write(2).
size_t put(char* buf, size_t at, size_t cap, const char* s) {
  while (*s && at < cap) buf[at++] = *s++;
  return at;
}
// Digits come out lowest first and are copied backwards: 305 is stored as 5, 0, 3 and written as
// 305. The do loop runs once even for zero, which gives "0". The largest 64-bit value has 20
// digits and fits the buffer.
size_t put_num(char* buf, size_t at, size_t cap, uint64_t n) {
  char digits[24];
  int k = 0;
  do digits[k++] = char('0' + n % 10), n /= 10;
  while (n && k < 24);
  while (k > 0 && at < cap) buf[at++] = digits[--k];
  return at;
}

// Builds the same tab-separated columns as panic_line, but in a stack buffer and from the values
// copied at install. The place column stays empty because a signal carries no source position.
void on_fatal_signal(int sig) {
  if (!panic_recorded.exchange(true) && panic_path[0]) {
    char line[512];
    size_t cap = sizeof line - 1, at = 0;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    at = put_num(line, at, cap, uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000));
    at = put(line, at, cap, "\t");
    at = put(line, at, cap, panic_version);
    at = put(line, at, cap, "\t");
    char name[17] = {0};
    if (syscall(SYS_gettid) == getpid()) at = put(line, at, cap, "main");
    else if (prctl(PR_GET_NAME, name) == 0 && name[0]) at = put(line, at, cap, name);
    else at = put(line, at, cap, "unnamed");
    at = put(line, at, cap, "\t\tfatal signal ");
    // Indexed by the Linux signal number, so signal 11 gives "fatal signal SIGSEGV (11)".
    const char* names[] = {"", "", "", "", "SIGILL", "", "SIGABRT", "SIGBUS", "SIGFPE", "", "", "SIGSEGV"};
    at = put(line, at, cap, sig < 12 ? names[sig] : "");
    at = put(line, at, cap, " (");
    at = put_num(line, at, cap, uint64_t(sig));
    at = put(line, at, cap, ")\n");
    int fd = open(panic_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t n = write(fd, line, at);
      (void)n;
      close(fd);
    }
  }
  // Puts the earlier action back before raising again, so the process ends as it would have
  // without this hook. The signal is blocked while its handler runs, so the raised one is
  // delivered only when this function returns.
  sigaction(sig, &previous_actions[sig], nullptr);
  raise(sig);
}

}  // namespace

std::string panic_line(int64_t now, std::string_view version, std::string_view thread, std::string_view place,
                       std::string_view message) {
  std::string msg(message);
  // Each line break becomes one space, so a CR LF pair gives two and the entry stays on one line.
  // Tabs in the message are kept, which is harmless to the columns before it since the message
  // comes last.
  for (char& c : msg)
    if (c == '\r' || c == '\n') c = ' ';
  msg = logs::first_chars(msg, 400);
  std::string line = std::to_string(now);
  ((((((((line += '\t') += version) += '\t') += thread) += '\t') += place) += '\t') += msg) += '\n';
  return line;
}

// Fills the buffers before any handler is registered, since the signal handler reads them without
// a lock. Call it after logs::set_run_version.
void install_panic_hook() {
  std::string path = (paths::app_data_dir() / "panic.log").string();
  std::snprintf(panic_path, sizeof panic_path, "%s", path.c_str());
  std::snprintf(panic_version, sizeof panic_version, "%s", logs::run_version().c_str());
  std::error_code ec;
  // The signal handler can create the file but not its folder, so the folder is made now. An error
  // is ignored, and the handler then skips the write if the open fails.
  std::filesystem::create_directories(paths::app_data_dir(), ec);
  previous_terminate = std::set_terminate(on_terminate);
  // A stack of its own, so a stack overflow on the main thread is recorded too.
  static char alt[64 * 1024];
  stack_t ss{};
  // Static storage, because the kernel keeps using this memory after the function returns.
  ss.ss_sp = alt;
  ss.ss_size = sizeof alt;
  sigaltstack(&ss, nullptr);
  for (int sig : fatal_signals) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // Without SA_ONSTACK the handler would run on the ordinary stack, which has no room left after
    // an overflow.
    sa.sa_flags = SA_ONSTACK;
    sigaction(sig, &sa, &previous_actions[sig]);
  }
}

void record_panic(std::string_view message, std::string_view place) { write_panic(message, place); }

void panic(std::string_view message, const char* file, int line) {
  std::string place = std::string(file) + ":" + std::to_string(line);
  // Set before writing, so a crash on the way out does not add a second line through the other
  // handlers.
  panic_recorded = true;
  write_panic(message, place);
  witness::note_exit(101);
  std::fprintf(stderr, "thread '%s' panicked at %s:\n%.*s\n", thread_name().c_str(), place.c_str(),
               int(message.size()), message.data());
  std::fflush(stderr);
  // Skips static destructors and atexit handlers, which could wait on or touch threads that still
  // run. The exit note and the flush of stderr are therefore done by hand above.
  std::_Exit(101);
}

// The thread is detached, so nobody can wait for it and fn must own whatever it uses. An escaping
// exception would reach std::terminate and end the process; caught here, it ends only this thread.
void start_thread(std::function<void()> fn) {
  std::thread([fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      record_panic(e.what(), "");
    } catch (...) {
      record_panic("(no message)", "");
    }
  }).detach();
}

// ---- the application ----------------------------------------------------------------

namespace {

// The long-lived threads that setup starts; stopped before the shell goes.
struct Background {
  std::mutex lock;  // guards stop
  std::condition_variable cv;
  bool stop = false;
  // Each stays joinable until end() joins it. Destroying a joinable std::thread calls
  // std::terminate, so end() has to run before this struct goes away.
  std::vector<std::thread> threads;

  // Sleeps d; false when the app is ending.
  bool sleep(std::chrono::milliseconds d) {
    std::unique_lock g(lock);
    // wait_for returns the value of stop, so a spurious wake-up goes back to waiting, and a sleep
    // begun after end() returns false at once.
    return !cv.wait_for(g, d, [&] { return stop; });
  }
  void start(std::function<void()> fn) {
    threads.emplace_back([fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        record_panic(e.what(), "");
      } catch (...) {
        record_panic("(no message)", "");
      }
    });
  }
  // Blocks until each thread returns, so a thread body must use sleep() for its pauses and leave
  // when it answers false.
  void end() {
    {
      // Changing stop under the lock keeps a thread from missing the notification between its
      // check of stop and its wait.
      std::lock_guard g(lock);
      stop = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
  }
};

// The state shared by hooks and posted closures. The three pointers are borrowed from locals of
// run_application and are filled in as those are built, so code that runs earlier must not follow
// them.
struct App {
  app::Handle* handle = nullptr;
  gtk::GtkShell* shell = nullptr;
  const context::AppContext* ctx = nullptr;
  Background background;
  std::vector<std::string> argv;  // for a restart
};

// The capture window is not built yet: a capture path is noted and dropped.
void open_capture(App&, const std::vector<std::string>& paths) {
  logs::log_trail("capture window not available: " + std::to_string(paths.size()) + " path(s) dropped");
}

// args carries the program name first, as run_application sends it, and an empty list is
// tolerated. A --capture with a missing or blank path still ends the call, so the main window is
// not raised for it.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  logs::log_trail("second start handed over " + std::to_string(rest.size()) + " argument(s)");
  if (has_flag(rest, "--capture")) {
    if (auto p = flag_value(rest, "--capture"); p && !blank(*p)) open_capture(app, {*p});
    return;
  }
  win::show_main_window(*app.handle);
}

void on_tray_menu(App& app, const std::string& id) {
  if (id == "open") win::show_main_window(*app.handle);
  else if (id == "quit") closing::request_quit(*app.handle, "quit");
}

// Runs on the GUI thread once the loop is up. A failed status from here becomes a panic in the
// caller, so steps the application can do without, such as the drop and microphone hooks, are only
// logged.
Status setup_app(App& app, const std::optional<std::string>& capture) {
  auto& shell = *app.shell;
  const shell::WindowSpec* main_spec = nullptr;
  for (const auto& w : app.ctx->windows)
    if (w.label == "main") main_spec = &w;
  if (!main_spec) return fail("no main window in " + std::string(context::config_file_name));
  shell::WindowSpec spec = *main_spec;
  TARN_CHECK(shell.create_window(spec));
  if (auto s = shell.install_drop_hook("main"); !s.ok()) logs::log_trail("drops not wired \u2014 " + s.error());
  if (auto s = shell.install_mic_hook("main"); !s.ok()) logs::log_trail("microphone not wired \u2014 " + s.error());
  if (auto s = shell.install_failure_watch("main"); !s.ok())
    logs::log_trail("webview failure watch not wired \u2014 " + s.error());

  const context::Asset* icon = context::find_asset(*app.ctx->front, "/icons/icon-192.png");
  // The key is compared as well, so an asset returned under a different key counts as missing.
  if (!icon || icon->key != "/icons/icon-192.png") return fail("asset not found: the window icon");
  TARN_TRY(std::string png, context::decompress(*icon));
  TARN_CHECK(shell.set_icon(png));
  TARN_CHECK(shell.build_tray("Tarn \u2014 personal HQ", {{"open", "Open Tarn"}, {"quit", "Quit"}}));

  win::log_window_state(shell, "main");
  app::Handle* handle = app.handle;
  // The witness gets its thread and its sleep from Background, so the join at shutdown covers it
  // too.
  runrecord::start_witness([&shell] { return shell.window_visible("main"); },
                           [&app](std::function<void()> fn) { app.background.start(std::move(fn)); },
                           [&app](auto d) { return app.background.sleep(d); });
  app.background.start([&app] { launcher::startup_housekeeping([&app](auto d) { return app.background.sleep(d); }); });
  app.background.start([&app, handle] {
    while (app.background.sleep(std::chrono::seconds(1))) handle->emit("tarn://beat", Json(nullptr));
  });
  // guard_state answers from this probe without waiting; starting it now
  // lets the first answer already know.
  (void)consent::Probe::shared().known();

  // A start with a capture path leaves the main window unshown: it returns before the lines that
  // maximize and show it.
  if (capture) {
    if (auto* cold = handle->state<capture::Cold>()) cold->cold_start = true;
    open_capture(app, {*capture});
    return {};
  }
  (void)shell.maximize_window("main");
  win::show_main_window(*handle);
  // Asks again after showing, in case the request made before the window was visible did not take
  // effect.
  if (auto st = shell.window_state("main"); st && !st->maximized) (void)shell.maximize_window("main");
  return {};
}

// The application context, made on a thread with an 8 MiB stack.
Result<context::AppContext> make_context() {
  struct Job {
    std::optional<Result<context::AppContext>> out;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 << 20 is 8388608 bytes.
  pthread_attr_setstacksize(&attr, 8 << 20);
  pthread_t t;
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // The result goes into the caller's Job, which lives on the caller's stack. That works
        // because the caller joins this thread before it reads the result or returns.
        j->out.emplace(context::build_app_context(context::embedded(), context::config_json, context::capability_json));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("cannot start the context thread");
  pthread_join(t, nullptr);
  return std::move(*job.out);
}

// A snapshot of window and log state for the test.probe operation, which is wired only under
// automation.
Json test_probe(App& app) {
  Json out = Json::object();
  out["windows"] = app.shell->window_labels();
  out["lastShow"] = win::last_show();
  out["trail"] = logs::log_trail_lines();
  out["layoutFits"] = win::layout_fits();
  return out;
}

int run_application(const std::vector<std::string>& all, const std::optional<std::string>& capture,
                    const std::string& argv0) {
  App app;
  app.argv = all;
  // The hand-over may arrive while the app is still being built; it waits.
  std::atomic<App*> ready{nullptr};
  std::error_code ec;
  // The program name goes first, so the receiver gets a full argument vector and skips its first
  // element.
  instance::HandOver mine{{argv0}, std::filesystem::current_path(ec).string()};
  mine.args.insert(mine.args.end(), all.begin(), all.end());
  bool handed = false;
  auto guard = instance::Guard::acquire(
      instance::socket_path(), mine,
      [&ready](instance::HandOver h) {
        // At most 200 waits of 50 ms, about ten seconds; if the application is still not ready,
        // the hand-over is dropped.
        for (int i = 0; i < 200 && !ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        App* a = ready.load();
        if (!a) return;
        // Window work belongs on the GUI thread, so this callback only posts it. The hand-over is
        // moved into the closure because the parameter is gone by the time the closure runs.
        a->shell->post_gui([a, h = std::move(h)] { on_second_instance(*a, h.args, h.cwd); });
      },
      &handed);
  if (!guard.ok()) panic("could not start Tarn: " + guard.error(), __FILE__, __LINE__);
  // Another instance has taken the arguments, so this process ends before it builds anything.
  if (handed) return 0;

  auto ctx = make_context();
  if (!ctx.ok()) panic("could not start Tarn: " + ctx.error(), __FILE__, __LINE__);
  app.ctx = &*ctx;
  update::configure(update::settings_of(ctx->config));

  const char* test = std::getenv("TARN_TEST_AUTOMATION");
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // Needs both TARN_TEST_AUTOMATION equal to "1" and a non-empty inspector address; either one
  // alone leaves the test operations off.
  bool automation = test && std::string_view(test) == "1" && inspector && *inspector;
  auto opened = gtk::GtkShell::open({ctx->version, paths::app_data_dir(), automation});
  if (!opened.ok()) panic("could not start Tarn: " + opened.error(), __FILE__, __LINE__);
  gtk::GtkShell& shell = **opened;
  app.shell = &shell;

  // Declared before the handle and dispatcher that depend on it, so it is destroyed after them.
  runtime::Runtime rt;
  app::Handle handle(shell, rt);
  app.handle = &handle;
  app::register_states(handle);
  dispatch::Dispatcher dispatcher(commands::all(), handle);
  handle.set_dispatcher(&dispatcher);

  gtk::Hooks hooks;
  hooks.command = [&dispatcher](const std::string& label, const std::string& cmd, Json args, gtk::Reply reply) {
    dispatcher.call(cmd, std::move(args), label, std::move(reply));
  };
  hooks.allows = [&app](const std::string& label, const std::string& perm) {
    return app.ctx->capability.allows(label, perm, true);
  };
  hooks.serve_app = [&app](const std::string& path) {
    auto s = context::serve(*app.ctx, path);
    return gtk::Served{s.status, std::move(s.mime), std::move(s.body), std::move(s.csp)};
  };
  hooks.serve_page = [](const std::string&) {
    return gtk::Served{404, "text/plain", "Department pages are not served yet.", ""};
  };
  hooks.new_window = [&app](const std::string& url) {
    auto nw = win::new_window_for(url);
    // A web link opens in the browser, never in a window of ours.
    if (nw.kind == win::NewWindow::open_link) actions::open_link_task(*app.handle, url);
    return gtk::NewWindow{nw.kind == win::NewWindow::popout ? gtk::NewWindow::popout : gtk::NewWindow::deny,
                          nw.label};
  };
  hooks.page_failed = [](const std::string&, int kind, int reason) {
    return win::webview_failed(win::Failure{kind, reason, 0, ""});
  };
  hooks.tray_menu = [&app](const std::string& id) { on_tray_menu(app, id); };
  hooks.resized = [&shell](const std::string& label) { win::log_window_state(shell, label); };
  hooks.destroyed = [&app](const std::string& label) { closing::on_window_destroyed(*app.handle, label); };
  // Windows other than main answer true. Main answers false in both cases, since it is either
  // hidden to the tray or left to request_quit.
  hooks.close_requested = [&app](const std::string& label) {
    if (label != "main") return true;
    if (win::tray_mode_on()) (void)app.shell->hide_window("main");
    else closing::request_quit(*app.handle, "close");
    return false;
  };
  hooks.restart = [&app] {
    // Posted rather than run inside the hook. The background threads are joined before the process
    // is replaced or started anew.
    app.shell->post_gui([&app] {
      app.background.end();
      (void)selfproc::restart_self(app.argv);
    });
  };
  if (automation) {
    hooks.test_op = [&app](const std::string& op, const Json& args) -> Result<Json> {
      if (op == "test.tray") {
        on_tray_menu(app, args.value("id", ""));
        return Json(nullptr);
      }
      if (op == "test.probe") return test_probe(app);
      return fail(op + " is not a test operation");
    };
  }
  // Hooks go in before the loop starts, so the windows setup_app creates find them in place.
  shell.set_hooks(std::move(hooks));

  // The setup hook runs once the loop is ready.
  shell.post_gui([&app, capture] {
    if (auto s = setup_app(app, capture); !s.ok()) panic(s.error(), __FILE__, __LINE__);
  });
  // From here a waiting hand-over may post to the shell; shell, handle and hooks are complete by
  // now.
  ready = &app;
  int code = shell.run();
  closing::on_run_exit();
  // Cleared before the teardown, so a hand-over that looks from now on finds no application to
  // post to.
  ready = nullptr;
  // The background threads use the handle and the shell, so they are joined while both still
  // exist.
  app.background.end();
  rt.stop();
  return code;
}

}  // namespace

int app_main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string argv0 = argc > 0 ? argv[0] : "tarn";

  std::optional<std::string> door = flag_value(args, "--tarn-door");
  // The witness roles return before the launcher, the panic hook and the instance guard, so they
  // never act as a second start of the application.
  if (auto pid = arg_flag_pid(args, "--tarn-witness-hop")) {
    witness::run_witness_hop(*pid, door);
    return 0;
  }
  if (auto pid = arg_flag_pid(args, "--tarn-witness")) {
    witness::run_witness(*pid, door);
    return 0;
  }
  // Used by a restart after an update: the new process waits for the old one to exit before it
  // goes on. The flag is dropped even when its value is no valid pid, so it is not passed on to a
  // later restart.
  if (has_flag(args, "--after")) {
    if (auto pid = arg_flag_pid(args, "--after")) selfproc::wait_for_exit(*pid, 60000);
    args = drop_after(std::move(args));
  }
  if (launcher::try_launch_newer(args)) return 0;

  logs::set_run_version(TARN_VERSION);
  install_panic_hook();
  witness::install_exit_note();
  closing::set_end_note(witness::note_exit);
  // Decided before the instance guard, so a weekend autostart neither opens a window nor disturbs
  // an instance that is already running.
  if (has_flag(args, "--autostart") && is_weekend(clock::now_ms())) return 0;
  int code = run_application(args, capture_path(args), argv0);
  witness::note_exit(code);
  return code;
}

}  // namespace tarn::startup
