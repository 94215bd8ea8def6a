#include "app/closing.h"

#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/win.h"

namespace tarn::closing {

void request_quit(app::Handle& app, std::string_view reason) {
  win::show_main_window(app);
  Json payload = Json::object();
  payload["reason"] = std::string(reason);
  app.emit("tarn://quit", payload);
  // The watchdog: the front end has 5 seconds to save before the end.
  std::thread([&app] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    app.shell().exit(0);
  }).detach();
}

}  // namespace tarn::closing
