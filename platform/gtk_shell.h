// The desktop shell on GTK 3 and WebKitGTK: windows by label with one web
// view each, the command channel of the front end's own documents, events to
// the front end, the app and page schemes, the tray, the page's notifications
// as desktop toasts, and the web-view hooks.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tarn::gtk {

// One answer of a custom scheme.
struct Served {
  int status = 200;
  std::string mime;
  std::string body;
  std::string csp;  // empty: no policy header
};

// What a page's request for a new window becomes; links are the hook's to open.
struct NewWindow {
  enum Kind { deny, popout } kind = deny;
  std::string label;
};

using Reply = std::function<void(Result<Json>)>;

// What the program plugs into the shell. Every hook runs on the GUI thread;
// a Reply may be called from any thread.
struct Hooks {
  // A command call from the front end of window `label`.
  std::function<void(const std::string& label, const std::string& command, Json args, Reply reply)> command;
  // Whether a script of window `label` in the front end's own document may
  // use `permission` ("window:set_size").
  std::function<bool(const std::string& label, const std::string& permission)> allows;
  // Answers of the front end's scheme (a path) and of the page scheme (a whole address).
  std::function<Served(const std::string& path)> serve_app;
  std::function<Served(const std::string& uri)> serve_page;
  std::function<NewWindow(const std::string& url)> new_window;
  // A dead page process of window `label`; true when the page is to reload.
  std::function<bool(const std::string& label, int kind, int reason)> page_failed;
  std::function<void(const std::string& id)> tray_menu;
  // The main window's size or scale changed.
  std::function<void(const std::string& label)> resized;
  // The window is gone (closed or destroyed).
  std::function<void(const std::string& label)> destroyed;
  // The window manager asks to close the window; true lets it close.
  std::function<bool(const std::string& label)> close_requested;
  // The front end asks for a restart of the process.
  std::function<void()> restart;
  // Test-only operations ("test.tray", "test.probe"); absent outside tests.
  std::function<Result<Json>(const std::string& op, const Json& args)> test_op;
};

struct Options {
  std::string version;
  std::filesystem::path data_dir;  // the web views' storage lives below it
  // Let WebKitWebDriver drive the main window, and serve "test.drop": files
  // dropped on a window's view as the drag data would bring them.
  bool automation = false;
};

class GtkShell : public shell::Shell {
 public:
  // Opens the display; fails when there is none.
  static Result<std::unique_ptr<GtkShell>> open(Options opts);
  ~GtkShell() override;

  // Set once, before the first window.
  void set_hooks(Hooks hooks);

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void post_gui(std::function<void()> fn) override;
  bool on_gui_thread() const override;
  Status create_window(const shell::WindowSpec& spec) override;
  bool window_exists(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  bool window_visible(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Status present_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status maximize_window(std::string_view label) override;
  std::optional<shell::WindowState> window_state(std::string_view label) const override;
  Status set_webview_bounds(std::string_view label, int x, int y, int width, int height) override;
  void exit(int code) override;

  // The icon of every window and of the tray, as PNG bytes.
  Status set_icon(const std::string& png);
  // Builds the tray icon with its menu of (id, text) items, in order.
  Status build_tray(const std::string& tooltip, const std::vector<std::pair<std::string, std::string>>& items);
  // Web-view hooks of a window: the microphone for the front end's own
  // origin only, and the watch for a dead page process.
  Status install_mic_hook(std::string_view label);
  // Files dropped on the window's web view reach the page as `tarn://drop`
  // once its drop handler posts "tarn-drop:" and a nonce; pop-out windows
  // get the hook when they are made.
  Status install_drop_hook(std::string_view label);
  Status install_failure_watch(std::string_view label);

  // Runs the GTK main loop until exit(); answers the exit code.
  int run();

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The script that the shell injects at document start into the top frame of
// the front end's documents: window.__TARN_INTERNALS__ bound to one window's
// label and secret.
std::string internals_script(const std::string& label, const std::string& secret);

}  // namespace tarn::gtk
