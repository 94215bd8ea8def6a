// The front end's settings file, tarn.json in the app data folder, kept whole
// with three rotating backups.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "app/dispatch.h"

namespace tarn::settings {

// How the file is written: path, bytes, errno of a failure. Tests wrap the
// real writer to inject faults.
using Writer = std::function<Status(const std::filesystem::path&, std::string_view, int*)>;

// Stores the value in its pretty, sorted form; answers the file's path.
Result<std::string> save_config(const Json& value);
Result<std::string> save_config(const Json& value, const Writer& write);
// The stored value, or null; falls back to the app home's copy.
Json load_config();

void register_commands(dispatch::Table& t);

}  // namespace tarn::settings
