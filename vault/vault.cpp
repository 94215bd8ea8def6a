/*
 * Fills one dispatch table with the vault's commands by passing it to each area's own
 * register_commands in turn. The areas keep their command names and handlers to themselves; a new
 * area has to be added to this list as well, or its commands stay out of the table.
 */
#include "vault/vault.h"

#include "vault/backup.h"
#include "vault/carry.h"
#include "vault/chatlog.h"
#include "vault/guard.h"
#include "vault/legacy.h"
#include "vault/media.h"
#include "vault/memory.h"
#include "vault/moves.h"
#include "vault/notes.h"
#include "vault/project.h"
#include "vault/rooms.h"
#include "vault/search.h"
#include "vault/snapshot.h"
#include "vault/tasks.h"
#include "vault/trash.h"

namespace tarn::vault {

void register_commands(dispatch::Table& t) {
  rooms::register_commands(t);
  tasks::register_commands(t);
  chatlog::register_commands(t);
  memory::register_commands(t);
  notes::register_commands(t);
  project::register_commands(t);
  snapshot::register_commands(t);
  guard::register_commands(t);
  search::register_commands(t);
  backup::register_commands(t);
  legacy::register_commands(t);
  moves::register_commands(t);
  trash::register_commands(t);
  carry::register_commands(t);
  media::register_commands(t);
}

}  // namespace tarn::vault
