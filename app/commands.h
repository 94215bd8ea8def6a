// The whole command table: each subsystem adds its own commands.
#pragma once

#include "app/dispatch.h"

namespace tarn::commands {

dispatch::Table all();

}  // namespace tarn::commands
