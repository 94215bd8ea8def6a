// The vault's commands, registered in one place.
#pragma once

#include "app/dispatch.h"

namespace tarn::vault {

void register_commands(dispatch::Table& t);

}  // namespace tarn::vault
