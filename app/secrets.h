// The one door to the owner's secrets. Entries are named by their owners,
// by convention area and name joined by a colon ("claude:oauth-token").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"

namespace tarn::secrets {

// The store's target of an entry: "Tarn:" and the name as given.
std::string secret_target(std::string_view name);

// The stored text, or nothing: absent, empty, unreadable and non-UTF-8 all
// read as nothing.
std::optional<std::string> secret_get(std::string_view name);
Status secret_set(std::string_view name, std::string_view value);
// An absent entry is no failure.
Status secret_delete(std::string_view name);
// Trims the name and deletes, ignoring every error.
void secret_forget(std::string_view name);

// White space trimmed from both ends.
std::string trim(std::string_view s);

void register_commands(dispatch::Table& t);

}  // namespace tarn::secrets
