// A shell without a display: it keeps windows and emitted events in memory.
// Tests and tarn-invoke run every command on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell.h"

namespace tarn::headless {

struct Event {
  std::string event;
  std::string label;  // empty: sent to every window
  Json payload;
};

class HeadlessShell : public shell::Shell {
 public:
  // The thread that constructs the shell is its GUI thread; run() serves
  // post_gui() work there until exit().
  HeadlessShell();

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

  // Serves GUI work until exit(); answers the exit code.
  int run();
  // Serves GUI work until pred() holds (checked after each item) or exit().
  void run_until(const std::function<bool()>& pred);

  // Called for each event as it is emitted, on the emitting thread.
  void on_event(std::function<void(const Event&)> fn);
  std::vector<Event> events() const;
  std::optional<shell::WindowSpec> window(std::string_view label) const;

 private:
  std::thread::id gui_;

  // Guards the GUI queue and the exit state.
  mutable std::mutex queue_lock_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool exited_ = false;
  int code_ = 0;

  // Guards events_ and listener_.
  mutable std::mutex events_lock_;
  std::vector<Event> events_;
  std::function<void(const Event&)> listener_;

  struct Window {
    shell::WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
  };
  // Guards windows_.
  mutable std::mutex windows_lock_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace tarn::headless
