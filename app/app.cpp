/*
 * Fills the application handle with the shared state objects of the other modules, which are later
 * fetched by type through Handle::state. A lookup made before this has run gets null.
 */
#include "app/app.h"
#include "integrations/service.h"
#include "local/engine.h"
#include "local/models.h"
#include "local/think.h"
#include "pages/page.h"
#include "surfaces/capture.h"
#include "surfaces/toasts.h"
#include "telegram/telegram.h"
#include "turns/router.h"

namespace tarn::app {

// Each type is listed once, because state() returns the first match and a second object of the
// same type could not be reached.
void register_states(Handle& app) {
  app.manage<router::Running>();
  app.manage<router::Stops>();
  app.manage<router::Stdins>();
  app.manage<models::Downloads>();
  app.manage<telegram::Telegram>();
  app.manage<engine::Engine>();
  app.manage<page::Root>();
  app.manage<page::Sites>();
  app.manage<page::Embeds>();
  app.manage<capture::Pending>();
  app.manage<capture::Sent>();
  app.manage<capture::Cold>();
  app.manage<think::Thinking>();
  app.manage<service::Told>();
  app.manage<toasts::Toasts>();
}

}  // namespace tarn::app
