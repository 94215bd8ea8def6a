// Native toast notifications through the desktop's notification server
// (libnotify). Talking to the server blocks, so every call to it runs on a
// thread of the notifier's own, never on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace tarn::notify {

// What the server is given for one notification of a page.
struct Toast {
  std::string summary;  // plain text
  std::string body;     // the server may read markup here, so it is escaped
  bool operator==(const Toast&) const = default;
};

// The toast for a page's notification: its title ("Tarn" when blank) and its
// body with "&", "<" and ">" escaped, so a page's text never becomes markup.
Toast toast_for(std::string_view title, std::string_view body);

class Notifier {
 public:
  // Called on the notifier's thread with the id given to show().
  struct Events {
    std::function<void(uint64_t id)> clicked;
    std::function<void(uint64_t id)> closed;  // by the server or the user
  };
  // Starts the thread; app_name names the program to the server.
  Notifier(std::string app_name, Events events);
  ~Notifier();  // ends the thread; live toasts stay on screen
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Both return at once; the work is queued to the notifier's thread. A
  // failure of the server is written to the error output and dropped.
  void show(uint64_t id, Toast toast);
  void close(uint64_t id);

  struct Thread;

 private:
  Thread* t_;  // owned; lives until the thread has ended
  std::thread thread_;
};

}  // namespace tarn::notify
