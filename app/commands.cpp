/*
 * Gathers the dispatcher's built-in commands and those of nine subsystems into one table, which
 * all() fills afresh on each call and returns by value, so callers share no table.
 */
#include "app/commands.h"

#include "app/actions.h"
#include "app/autostart.h"
#include "app/closing.h"
#include "app/secrets.h"
#include "app/settings.h"
#include "app/update.h"
#include "app/win.h"
#include "ledger/ledger.h"
#include "vault/vault.h"

namespace tarn::commands {

dispatch::Table all() {
  dispatch::Table t;
  dispatch::register_builtin(t);
  settings::register_commands(t);
  secrets::register_commands(t);
  win::register_commands(t);
  vault::register_commands(t);
  autostart::register_commands(t);
  closing::register_commands(t);
  actions::register_commands(t);
  update::register_commands(t);
  ledger::register_commands(t);
  return t;
}

}  // namespace tarn::commands
