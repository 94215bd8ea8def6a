// The desktop's own handlers: the default program for a link or a file, and
// the file manager's "show this item" over D-Bus (freedesktop FileManager1).
#pragma once

#include <string>

namespace tarn::desktop {

// Why the desktop did not open something.
struct Refusal {
  enum Kind { none, denied, no_handler, other } kind = none;
  int code = 0;         // the GIO error code, for other
  std::string message;  // the desktop's own words
};

// Hands a URI (https:, file:) to the desktop's default program for it, as an
// argument: nothing is parsed by a shell.
Refusal open_uri(const std::string& uri);
// The file: URI of an absolute path; empty when the path cannot be one.
std::string file_uri(const std::string& path);
// Asks the session's file manager to show the item selected. Empty on
// success, else the reason.
std::string show_item(const std::string& uri);

}  // namespace tarn::desktop
