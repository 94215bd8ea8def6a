// The launcher step and the installed versions: each new version lives in a
// folder of its own under the versions folder, and every start runs the
// newest one that works (or was never tried) in place of itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tarn::launcher {

namespace fs = std::filesystem;

// The running version's text, also the run record's and self-update's.
inline constexpr std::string_view running_version = TARN_VERSION;
// The executable's name inside a version folder.
inline constexpr std::string_view exe_name = "tarn";

struct Version {
  uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Exactly three "."-separated unsigned 32-bit numbers, each an optional "+"
// and digits; absent otherwise.
std::optional<Version> parse_version(std::string_view text);

struct InstalledVersion {
  Version version;
  bool ok = false;
  bool tried = false;
  fs::path dir;
};

// $LOCALAPPDATA/Tarn/app when set, else the XDG data folder's Tarn/app;
// absent when neither can be named.
std::optional<fs::path> versions_dir();
// The usable version folders (a version name holding a file `tarn`), in
// listing order; empty when the folder cannot be listed.
std::vector<InstalledVersion> list_versions(const fs::path& dir);
// TARN_CHILD is set and the running executable lies inside the versions folder.
bool is_launched_copy();
bool is_inside(const fs::path& file, const fs::path& folder);

// Removes from a command that starts a copy of this program the inherited
// WEBVIEW2_ names not set permanently, then TARN_CHILD, TARN_HOME, TARN_LAUNCHER.
void clean_child_env(process::Spec& command);
// A command that starts argv with a clean environment, no standard streams
// and a process group of its own.
process::Spec detached_command(std::vector<std::string> argv);
// detached_command of launcher_path, no arguments.
process::Spec relaunch_command();

// The candidate to start among the listed versions for the running version:
// the greatest newer one that is ok or not tried, first listed on a tie.
std::optional<InstalledVersion> choose(const std::vector<InstalledVersion>& list, Version running);
// True when a newer installed version was started; this process then ends.
bool try_launch_newer(const std::vector<std::string>& args);

// What housekeeping removes: beyond the newest three, except the running version.
std::vector<fs::path> surplus(std::vector<InstalledVersion> list, Version running);
// 20 s after start: a launched copy marks itself ok and keeps the newest
// three versions; every process repairs an existing autostart entry.
// `sleep` answers false when the program is ending.
void startup_housekeeping(const std::function<bool(std::chrono::milliseconds)>& sleep);

}  // namespace tarn::launcher
