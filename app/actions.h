// Shell actions: a web link in the default browser, a file in its default
// program, a file shown selected in the file manager.
#pragma once

#include <string>

#include "app/dispatch.h"
#include "app/result.h"

namespace tarn::app {
class Handle;
}

namespace tarn::actions {

// Opens an http(s) link (trimmed) in the default browser. Errors: "only
// http(s) links open"; "cannot open the browser: {reason}".
Status open_link(const std::string& link);
// open_link on the runtime's blocking pool; its answer is dropped, so a
// refused or failed link opens nothing and tells nobody.
void open_link_task(app::Handle& app, std::string link);
// Shows the item selected in the file manager, or opens its folder when no
// file manager answers.
Status reveal_in_explorer(const std::string& path);
// Opens an existing file or folder with the desktop's default program.
Status open_path(const std::string& path);

// open_url {url}, reveal_path {path}, open_path {path}.
void register_commands(dispatch::Table& t);

}  // namespace tarn::actions
