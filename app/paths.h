// Where the application keeps its files. The environment is read on every
// call; nothing is cached and nothing is created.
#pragma once

#include <filesystem>
#include <string>

namespace tarn::paths {

namespace fs = std::filesystem;

// TARN_HOME when set and not empty; else the running executable's folder; else ".".
fs::path app_home();
// APPDATA/Tarn when APPDATA is set and UTF-8; else the XDG data folder's
// Tarn ($XDG_DATA_HOME, default ~/.local/share); else app_home().
fs::path app_data_dir();
// LOCALAPPDATA/Tarn when set; else the XDG data folder's Tarn; else app_home().
fs::path local_data_dir();
// TARN_LAUNCHER when set and not empty; else the running executable; else "tarn".
fs::path launcher_path();
// $XDG_DATA_HOME when absolute, else ~/.local/share; empty when neither is known.
fs::path xdg_data_home();
// The running executable's full path, or empty.
fs::path exe_path();
// True when the metadata of p can be read, following links.
bool path_exists(const fs::path& p);
// A path as UTF-8 text, characters that are not UTF-8 replaced.
std::string utf8(const fs::path& p);

}  // namespace tarn::paths
