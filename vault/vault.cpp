#include "vault/vault.h"

#include "vault/rooms.h"
#include "vault/tasks.h"

namespace tarn::vault {

void register_commands(dispatch::Table& t) {
  rooms::register_commands(t);
  tasks::register_commands(t);
}

}  // namespace tarn::vault
