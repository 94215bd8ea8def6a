/*
 * Saves the settings as one JSON file with three older generations beside it, and loads them
 * again. A save builds its text, then under one lock creates the folder, rotates the backups and
 * writes, retrying while the file is busy. A load prefers the app data folder and copies the app
 * home's file there when it has to fall back. Backups are never read here.
 */
#include "app/settings.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/disk.h"
#include "app/paths.h"

namespace tarn::settings {

namespace fs = std::filesystem;

namespace {

std::mutex settings_lock;  // serialises saves: rotation and write

// Works from the oldest down, as each step frees the name the next one needs; the other way round,
// one generation would overwrite all. The current file is copied, not moved, so tarn.json stays in
// place until the write replaces it. Errors are ignored: a failed backup does not stop the save.
void rotate(const fs::path& dir) {
  std::error_code ec;
  auto f = [&](const char* name) { return dir / name; };
  if (paths::path_exists(f("tarn.json.bak2"))) fs::rename(f("tarn.json.bak2"), f("tarn.json.bak3"), ec);
  if (paths::path_exists(f("tarn.json.bak1"))) fs::rename(f("tarn.json.bak1"), f("tarn.json.bak2"), ec);
  fs::copy_file(f("tarn.json"), f("tarn.json.bak1"), fs::copy_options::overwrite_existing, ec);
}

// False means unreadable or not UTF-8. Text that is readable but not JSON gives true with parsed
// false, and load_config treats the two differently.
bool read_value(const fs::path& p, std::string& text, Json& value, bool& parsed) {
  auto body = disk::read_file(p);
  if (!body.ok() || !json::is_utf8(*body)) return false;
  text = std::move(*body);
  parsed = json::parse(text, value);
  return true;
}

}  // namespace

Result<std::string> save_config(const Json& value) {
  return save_config(value, [](const fs::path& p, std::string_view bytes, int* err) {
    return disk::write_atomic(p, bytes, err);
  });
}

Result<std::string> save_config(const Json& value, const Writer& write) {
  const std::string text = json::pretty(json::sorted(value));
  std::lock_guard g(settings_lock);
  const fs::path dir = paths::app_data_dir();
  if (auto made = disk::make_dirs(dir); !made.ok())
    return fail("could not write the setting: " + made.error());
  const fs::path file = dir / "tarn.json";
  if (paths::path_exists(file)) rotate(dir);
  // Through a temporary file and a rename: a crash mid-write must not leave a
  // truncated settings file behind.
  static constexpr int kWaits[] = {40, 80, 160, 320};
  // Up to five attempts with 40 + 80 + 160 + 320 = 600 ms of waiting between them, all under the
  // lock, so other saves wait as well.
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    Status w = write(file, text, &err);
    if (w.ok()) break;
    // Stopping at attempt 4 also keeps the index into the four waits in range.
    if (!disk::is_busy_error(err) || attempt == 4) return fail("could not write the setting: " + w.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaits[attempt]));
  }
  return paths::utf8(file);
}

Json load_config() {
  std::string text;
  Json value;
  bool parsed = false;
  // A file that is readable but broken ends the search with null; the home copy is not used in its
  // place.
  if (read_value(paths::app_data_dir() / "tarn.json", text, value, parsed))
    return parsed ? value : Json(nullptr);
  // Here a broken file and a missing one both give null, and nothing is copied.
  if (!read_value(paths::app_home() / "tarn.json", text, value, parsed) || !parsed) return nullptr;
  std::error_code ec;
  fs::create_directories(paths::app_data_dir(), ec);
  (void)disk::write_atomic(paths::app_data_dir() / "tarn.json", text);
  return value;
}

void register_commands(dispatch::Table& t) {
  t.blocking("save_config", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto value, c.args.get<Json>("value"));
    TARN_TRY(auto path, save_config(value));
    return Json(path);
  });
  t.blocking("load_config", [](const dispatch::Call&) -> Result<Json> { return load_config(); });
}

}  // namespace tarn::settings
