// The front end's settings file, tarn.json in the app data folder, kept whole
// with three rotating backups.
#pragma once

#include <filesystem>

#include "app/dispatch.h"

namespace tarn::settings {

// Stores the value in its pretty, sorted form; answers the file's path.
Result<std::string> save_config(const Json& value);
// The stored value, or null; falls back to the app home's copy.
Json load_config();

void register_commands(dispatch::Table& t);

}  // namespace tarn::settings
