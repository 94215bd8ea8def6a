// What the program needs of the desktop shell: events to the front end,
// windows by label, and a way onto the GUI thread. The GTK shell and the
// headless shell of the tests and tools both stand behind it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "app/result.h"

namespace tarn::shell {

// One window as the configuration describes it.
struct WindowSpec {
  std::string label;
  std::string url;  // a page of the front end, e.g. "index.html#capture"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool dark = false;
  bool drop_enabled = true;  // the web view's own handling of dropped files
};

// What the system says of a window at one moment.
struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  int width = 0, height = 0;  // inner size, physical pixels
  double scale = 1.0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends `tarn://…` events with a JSON payload to every window, or to one.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  // Runs fn on the GUI thread, later; safe from any thread.
  virtual void post_gui(std::function<void()> fn) = 0;
  virtual bool on_gui_thread() const = 0;

  // Windows by label.
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  virtual bool window_visible(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Raises the window above the others and gives it the input focus.
  virtual Status present_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status maximize_window(std::string_view label) = 0;
  virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
  // Places the window's web view inside it (physical pixels).
  virtual Status set_webview_bounds(std::string_view label, int x, int y, int width, int height) = 0;

  // Ends the event loop; the process then exits with code.
  virtual void exit(int code) = 0;
};

}  // namespace tarn::shell
