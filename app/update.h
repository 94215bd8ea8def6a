// Self-update: the release manifest latest.json, its signed downloads, and
// the new version staged as a version folder that the launcher starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/minisign.h"
#include "app/result.h"

namespace tarn::app {
class Handle;
}

namespace tarn::update {

namespace fs = std::filesystem;

// The platform key of a bare executable release, and the default key.
inline constexpr std::string_view exe_key = "linux-x86_64-exe";
inline constexpr std::string_view default_key = "linux-x86_64";

// The updater part of the configuration: manifest addresses, tried in
// order, and the minisign public key every download must be signed with.
struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};
// plugins.updater of a configuration document; empty where it has none.
Settings settings_of(const Json& config);
// The process's settings, set at start from the built-in configuration.
void configure(Settings s);
Settings configured();

// Whether release version `candidate` is newer than `running`, by semantic
// versioning (a pre-release sorts before its release). False when either is
// not a version.
bool newer(std::string_view candidate, std::string_view running);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the text of the file's .minisig
};

// The manifest's release for `key` when it is newer than `running`; none
// when it is not. Fails on a malformed manifest or a newer release without
// a file for the key.
Result<std::optional<Release>> release_in(const Json& manifest, std::string_view key, std::string_view running);

class Updater {
 public:
  // Fails without addresses or with a key that is not a minisign key.
  static Result<Updater> build(const Settings& s, std::string key = std::string(default_key),
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Reads latest.json from the first address that answers with a manifest.
  Result<std::optional<Release>> check(std::string_view running);
  // Downloads the release's file, calling on_chunk(length, content length
  // or 0) for each piece, and answers it once its signature verified.
  Result<std::string> download(const Release& r, const std::function<void(size_t, uint64_t)>& on_chunk);

 private:
  Updater() = default;
  Settings settings_;
  minisign::PublicKey key_;
  std::string platform_;
  std::optional<std::chrono::milliseconds> timeout_;
};

// "%H:%M:%S · " and the text, replacing the note; the diagnostics report reads it.
void update_note(std::string_view text);
std::string note();
// Notes "install: <stage> <got>/<total>" and emits tarn://update-stage.
void update_progress(app::Handle& app, std::string_view stage, uint64_t got, uint64_t total);
// The release's verified bytes, with a "download" event per 512 KiB; else
// "did not download: <reason>".
Result<std::string> update_download(app::Handle& app, Updater& u, const Release& r);

// Puts the bytes in place as the version folder of `version` (its
// executable and no markers), through a folder the launcher does not list.
// Answers the folder.
Result<fs::path> stage_version(std::string_view version, std::string_view bytes);

// null, or {version, notes} of a newer release under the default key.
Result<Json> check_command(const Settings& s);
// Installs a newer executable release and leaves for the launcher to start
// it; returns only with the error that kept it from leaving.
Status install(app::Handle& app, const Settings& s);
// Hides the windows, stops the turns, records the close "update" and ends
// the process with status 0.
[[noreturn]] void leave_for_update(app::Handle& app);

// update_check, update_install.
void register_commands(dispatch::Table& t);

}  // namespace tarn::update
