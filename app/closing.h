// Quitting: the quit request and its watchdog.
#pragma once

#include <string_view>

namespace tarn::app {
class Handle;
}

namespace tarn::closing {

// Shows the main window, tells the front end with `tarn://quit` {reason} and
// ends the process 5 seconds later.
void request_quit(app::Handle& app, std::string_view reason);

}  // namespace tarn::closing
