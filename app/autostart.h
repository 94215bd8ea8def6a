// Starting with the session: the XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/tarn.desktop) that runs the launcher with --autostart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/result.h"

namespace tarn::autostart {

// $XDG_CONFIG_HOME/autostart/tarn.desktop (default ~/.config/autostart).
std::filesystem::path entry_path();
// The entry's whole text, whose Exec is the launcher path quoted, then --autostart.
std::string autostart_command();
// The entry's text, or nothing when it cannot be read.
std::optional<std::string> run_key_read();
// Writes the entry. Errors: "cannot open the Run key" (no folder for it);
// "the registry refused (" + errno + ")".
Status run_key_write(const std::string& text);
// Rewrites an existing entry that differs from autostart_command; never creates one.
void repair();

// autostart_set {on}, autostart_on.
void register_commands(dispatch::Table& t);

}  // namespace tarn::autostart
