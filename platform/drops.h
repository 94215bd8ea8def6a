// Files dropped on a web view. The page sees a dropped file only as an opaque
// object, never its path; so the shell collects the paths of each drop from
// the drag data, and hands them over when the page, in its own drop handler,
// posts the message "tarn-drop:" and a nonce through the command channel.
// The page then takes the `tarn://drop` event that carries its nonce.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "platform/shell.h"

namespace tarn::drops {

// The nonce of a drop message: the text begins "tarn-drop:", is 11 to 50
// bytes long, and the rest holds only ASCII letters, digits and "-".
// Absent for any other text.
std::optional<std::string> drop_nonce(std::string_view text);

// The local paths of a text/uri-list (lines ended by CRLF or LF, "#" lines
// are comments), in order. Addresses that are not local files, or that do
// not decode to a path, are left out.
std::vector<std::string> uri_list_paths(std::string_view uri_list);

// The payload of `tarn://drop`: {label, nonce, paths}.
Json file_drop(std::string_view label, std::string_view nonce, const std::vector<std::string>& paths);

// The last drop on any of the program's web views, waiting for the page's
// message. Times are of a steady clock, in ms. Used on the GUI thread only.
class Pending {
 public:
  // How long a drop waits for its message; the page posts within moments.
  static constexpr int64_t wait_ms = 10000;

  struct Drop {
    std::string label;
    std::vector<std::string> paths;
  };
  // A new drop replaces the one before.
  void put(std::string label, std::vector<std::string> paths, int64_t now);
  // The waiting drop, once, when it is not older than wait_ms.
  std::optional<Drop> take(int64_t now);

 private:
  std::optional<Drop> drop_;
  int64_t at_ = 0;
};

// The handler of a web message from the page of window `label`. For a drop
// message it writes "<label> drop <n> path(s)" to the log trail and sends
// `tarn://drop` to every window; any other message is left alone. True when
// the message was a drop message.
bool on_drop_message(shell::Shell& shell, std::string_view label, std::string_view text,
                     const std::vector<std::string>& paths);

}  // namespace tarn::drops
