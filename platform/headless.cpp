/*
 * Keeps windows as plain records in memory and runs posted tasks on a queue, so the shell works
 * without a display. Window calls only read or change those records, and emitted events are kept
 * in a list that events() copies out. Tasks from post_gui wait until run or run_until takes them,
 * one at a time, on the thread that called it. Windows, events and the queue each have their own
 * lock.
 */
#include "platform/headless.h"

namespace tarn::headless {

// The constructing thread counts as the GUI thread from here on, so the loop belongs on that same
// thread.
HeadlessShell::HeadlessShell() : gui_(std::this_thread::get_id()) {}

// An empty label marks an event sent to no particular window.
void HeadlessShell::emit(std::string_view event, const Json& payload) {
  emit_to("", event, payload);
}

void HeadlessShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  Event e{std::string(event), std::string(label), payload};
  std::lock_guard g(events_lock_);
  // Called under the lock and before the event is stored, so the listener sees events in the order
  // of the list.
  if (listener_) listener_(e);
  events_.push_back(std::move(e));
}

// Notified under the lock, so a caller on another thread is out of the shell
// once the GUI thread can see its work (and may end the shell).
void HeadlessShell::post_gui(std::function<void()> fn) {
  std::lock_guard g(queue_lock_);
  queue_.push_back(std::move(fn));
  queue_cv_.notify_all();
}

bool HeadlessShell::on_gui_thread() const { return std::this_thread::get_id() == gui_; }

Status HeadlessShell::create_window(const shell::WindowSpec& spec) {
  std::lock_guard g(windows_lock_);
  // Check and insert share one lock, so of two threads creating the same label one gets the
  // failure.
  if (windows_.count(spec.label)) return fail("a window labelled " + spec.label + " already exists");
  windows_[spec.label] = Window{spec, spec.visible};
  return {};
}

bool HeadlessShell::window_exists(std::string_view label) const {
  std::lock_guard g(windows_lock_);
  return windows_.find(label) != windows_.end();
}

Status HeadlessShell::show_window(std::string_view label) {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + std::string(label));
  it->second.visible = true;
  return {};
}

Status HeadlessShell::hide_window(std::string_view label) {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + std::string(label));
  it->second.visible = false;
  return {};
}

Status HeadlessShell::close_window(std::string_view label) {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + std::string(label));
  windows_.erase(it);
  return {};
}

bool HeadlessShell::window_visible(std::string_view label) const {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  // An unknown label reads as not visible rather than as an error.
  return it != windows_.end() && it->second.visible;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard g(windows_lock_);
  std::vector<std::string> out;
  for (const auto& [k, _] : windows_) out.push_back(k);
  return out;
}

Status HeadlessShell::present_window(std::string_view label) {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + std::string(label));
  // Focus is cleared everywhere first, so at most one window holds it; an unknown label has
  // already returned and leaves the focus alone.
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.visible = true;
  it->second.focused = true;
  return {};
}

Status HeadlessShell::unminimize_window(std::string_view label) {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + std::string(label));
  it->second.minimized = false;
  return {};
}

Status HeadlessShell::maximize_window(std::string_view label) {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + std::string(label));
  it->second.maximized = true;
  return {};
}

std::optional<shell::WindowState> HeadlessShell::window_state(std::string_view label) const {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const Window& w = it->second;
  // The size is the one given at creation, since set_webview_bounds stores nothing.
  return shell::WindowState{w.visible, w.minimized, w.maximized, w.focused, w.spec.width, w.spec.height, 1.0};
}

Status HeadlessShell::set_webview_bounds(std::string_view label, int, int, int, int) {
  if (!window_exists(label)) return fail("no window labelled " + std::string(label));
  return {};
}

// Tasks already queued still run: with two waiting, exit(3) lets both finish before run() returns
// 3.
void HeadlessShell::exit(int code) {
  std::lock_guard g(queue_lock_);
  exited_ = true;
  code_ = code;
  queue_cv_.notify_all();
}

int HeadlessShell::run() {
  run_until([] { return false; });
  std::lock_guard g(queue_lock_);
  return code_;
}

// The predicate is tested only between tasks, so a change made on another thread goes unnoticed
// until a task or exit() wakes the wait.
void HeadlessShell::run_until(const std::function<bool()>& pred) {
  for (;;) {
    if (pred()) return;
    std::function<void()> fn;
    {
      std::unique_lock g(queue_lock_);
      queue_cv_.wait(g, [&] { return exited_ || !queue_.empty(); });
      if (queue_.empty()) return;  // exited
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the queue unlocked, so the task itself can call post_gui or exit.
    fn();
  }
}

void HeadlessShell::on_event(std::function<void(const Event&)> fn) {
  std::lock_guard g(events_lock_);
  listener_ = std::move(fn);
}

std::vector<Event> HeadlessShell::events() const {
  std::lock_guard g(events_lock_);
  return events_;
}

// Answers the spec as passed to create_window; later show or hide calls don't alter its visible
// field.
std::optional<shell::WindowSpec> HeadlessShell::window(std::string_view label) const {
  std::lock_guard g(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.spec;
}

}  // namespace tarn::headless
