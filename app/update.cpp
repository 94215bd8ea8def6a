/*
 * Finds, downloads and stages a newer release, then restarts into it. Updater asks the configured
 * addresses for a manifest, release_in picks the entry for a platform key, and download returns
 * bytes only after their signature verifies. install chains these steps, places the executable in
 * a version folder, starts a successor that waits for this process, and leaves through
 * leave_for_update. Progress goes to a one-line note and to window events. The settings and the
 * note are process-wide, each under its own lock.
 */
#include "app/update.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "app/app.h"
#include "app/clock.h"
#include "app/closing.h"
#include "app/disk.h"
#include "app/http.h"
#include "app/launcher.h"
#include "app/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "turns/router.h"

namespace tarn::update {

namespace {

std::mutex settings_lock;  // guards current_settings
Settings current_settings;

std::mutex note_lock;  // guards note_text
std::string note_text;

// ---- versions -------------------------------------------------------------------

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  // Dot-separated pre-release identifiers. Empty means a plain release, which ranks above a
  // pre-release with the same numbers.
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool parse_number(std::string_view s, uint64_t& out) {
  // Eighteen digits always fit in 64 bits, so the loop below cannot overflow.
  if (!all_digits(s) || s.size() > 18) return false;
  out = 0;
  for (char c : s) out = out * 10 + uint64_t(c - '0');
  return true;
}

// Accepts three numbers with an optional pre-release: "1.2.3-rc.1" gives 1, 2, 3 and the
// identifiers "rc" and "1". A leading "v", a missing number or an empty identifier is refused.
std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first, because it may contain a dash: "1.2.3+a-b" must not read as a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemVer v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.emplace_back(id);
    pre = dot == std::string_view::npos ? std::string_view() : pre.substr(dot + 1);
    // Catches a trailing dot, which would otherwise end the loop as if the list were complete.
    if (dot != std::string_view::npos && pre.empty()) return std::nullopt;
  }
  return v;
}

// Pre-release identifiers: numbers by value and before words, words by bytes.
int compare_id(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // For numbers the length decides first, so 9 sorts before 10 without converting digits that
    // might not fit an integer.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

int compare(const SemVer& a, const SemVer& b) {
  auto ta = std::tie(a.major, a.minor, a.patch), tb = std::tie(b.major, b.minor, b.patch);
  if (ta != tb) return ta < tb ? -1 : 1;
  // With equal numbers, 1.0.0-rc.1 is older than 1.0.0, and two plain releases are equal.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_id(a.pre[i], b.pre[i])) return c;
  // When the shared identifiers match, the shorter list is older: "rc" comes before "rc.1".
  return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

// ---- leaving ---------------------------------------------------------------------

// Every running turn: marked stopped, its input dropped, its process tree ended.
void stop_all_turns(app::Handle& app) {
  auto* running = app.state<router::Running>();
  if (!running) return;
  std::map<std::string, int> turns;
  {
    std::lock_guard g(running->lock);
    // Works from a copy, so the lock is not held while processes are killed and entries erased.
    turns = running->turns;
  }
  for (const auto& [key, pid] : turns) {
    std::fprintf(stderr, "stopping turn %s before leaving\n", key.c_str());
    // The stop mark is set before the process tree is killed, so code that sees the turn end can
    // already tell that it was stopped.
    if (auto* stops = app.state<router::Stops>()) {
      std::lock_guard g(stops->lock);
      stops->keys.insert(key);
    }
    if (auto* stdins = app.state<router::Stdins>()) {
      std::lock_guard g(stdins->lock);
      stdins->fds.erase(key);
    }
    {
      std::lock_guard g(running->lock);
      running->turns.erase(key);
    }
    // Zero and negative values do not name a single process to kill(2), so they are not passed on.
    if (pid > 0) process::kill_tree(pid_t(pid));
  }
}

}  // namespace

// Reads plugins.updater and never insists on it: a missing or wrongly typed part leaves its field
// empty, and entries in endpoints that are not strings are skipped. Updater::build refuses empty
// settings later, with a message.
Settings settings_of(const Json& config) {
  Settings s;
  const Json* u = nullptr;
  if (config.is_object() && config.contains("plugins") && config["plugins"].is_object() &&
      config["plugins"].contains("updater"))
    u = &config["plugins"]["updater"];
  if (!u || !u->is_object()) return s;
  if (auto it = u->find("endpoints"); it != u->end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
  if (auto it = u->find("pubkey"); it != u->end() && it->is_string()) s.pubkey = it->get<std::string>();
  return s;
}

void configure(Settings s) {
  std::lock_guard g(settings_lock);
  current_settings = std::move(s);
}

// Returns a copy, so callers work on it without holding the lock.
Settings configured() {
  std::lock_guard g(settings_lock);
  return current_settings;
}

// Strictly newer. If either text fails to parse the answer is false, so an unreadable running
// version never leads to an update.
bool newer(std::string_view candidate, std::string_view running) {
  auto c = parse_semver(candidate), r = parse_semver(running);
  return c && r && compare(*c, *r) > 0;
}

// Has three outcomes: a failure for an unusable manifest, an empty optional when nothing is newer,
// and a release. The version is compared before the platform is looked up, so a manifest that
// lacks this platform is an error only when its version is newer.
Result<std::optional<Release>> release_in(const Json& manifest, std::string_view key, std::string_view running) {
  if (!manifest.is_object()) return fail("the release manifest is not an object");
  auto v = manifest.find("version");
  if (v == manifest.end() || !v->is_string()) return fail("the release manifest names no version");
  Release r;
  r.version = v->get<std::string>();
  if (!parse_semver(r.version)) return fail("the release version " + r.version + " is not a version");
  if (!newer(r.version, running)) return std::optional<Release>();
  if (auto n = manifest.find("notes"); n != manifest.end() && n->is_string()) r.notes = n->get<std::string>();
  auto platforms = manifest.find("platforms");
  const Json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object())
    if (auto it = platforms->find(std::string(key)); it != platforms->end() && it->is_object()) entry = &*it;
  if (!entry) return fail("the release " + r.version + " has no file for " + std::string(key));
  auto url = entry->find("url"), sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
    return fail("the release " + r.version + " names no file and signature for " + std::string(key));
  r.url = url->get<std::string>();
  r.signature = sig->get<std::string>();
  return std::optional<Release>(std::move(r));
}

// Parses the key up front, so missing or malformed settings are refused before any request is
// sent.
Result<Updater> Updater::build(const Settings& s, std::string key, std::optional<std::chrono::milliseconds> timeout) {
  if (s.endpoints.empty()) return fail("no update addresses are set");
  if (s.pubkey.empty()) return fail("no update key is set");
  auto k = minisign::parse_public_key(s.pubkey);
  if (!k.ok()) return fail("the update key is not valid: " + k.error());
  Updater u;
  u.settings_ = s;
  u.key_ = *k;
  u.platform_ = std::move(key);
  u.timeout_ = timeout;
  return u;
}

// Only a failed request, a bad status or a body that is not JSON moves on to the next address. The
// first JSON answer is final, even when release_in rejects it or finds nothing newer.
Result<std::optional<Release>> Updater::check(std::string_view running) {
  auto agent = http::http_agent();
  agent.timeout = timeout_;
  auto client = agent.build();
  std::string last;
  // The next address is tried when one does not answer with a manifest.
  for (const auto& url : settings_.endpoints) {
    auto req = http::Request::get(url);
    req.headers.emplace_back("Accept", "application/json");
    auto res = client.send(req);
    if (!res.ok()) {
      last = res.error();
      continue;
    }
    if (res->failed()) {
      last = res->status_error();
      continue;
    }
    auto manifest = res->json();
    if (!manifest.ok()) {
      last = res->shown + ": the release manifest is not JSON";
      continue;
    }
    return release_in(*manifest, platform_, running);
  }
  // Reached only after each address has failed; build() refuses an empty list, so last holds the
  // final failure.
  return fail(last);
}

// Collects the whole body in memory, since the signature covers all of it. on_chunk gets the size
// of each piece and the total, which is 0 when the length is not known.
Result<std::string> Updater::download(const Release& r, const std::function<void(size_t, uint64_t)>& on_chunk) {
  auto agent = http::http_agent();
  agent.timeout = timeout_;
  auto client = agent.build();
  auto req = http::Request::get(r.url);
  req.headers.emplace_back("Accept", "application/octet-stream");
  std::string bytes;
  uint64_t total = 0;
  http::Stream to;
  to.on_head = [&](const http::Fetched& f) -> Status {
    total = f.total.value_or(0);
    return {};
  };
  to.on_chunk = [&](std::string_view piece) -> Status {
    bytes.append(piece);
    if (on_chunk) on_chunk(piece.size(), total);
    return {};
  };
  TARN_TRY(http::Fetched f, client.fetch(req, to));
  // Tested before the signature, so an error page is reported by its status rather than as a bad
  // signature.
  if (f.status < 200 || f.status >= 300)
    return fail("Download request failed with status: " + std::to_string(f.status));
  // Bytes that do not match the signature under the configured key are never returned to the
  // caller.
  TARN_CHECK(minisign::verify(key_, r.signature, bytes));
  return bytes;
}

// Keeps only the latest note. The line is built before the lock is taken, so readers wait only for
// the move.
void update_note(std::string_view text) {
  std::string line = clock::time_of_day() + " \u00b7 " + std::string(text);
  std::lock_guard g(note_lock);
  note_text = std::move(line);
}

std::string note() {
  std::lock_guard g(note_lock);
  return note_text;
}

void update_progress(app::Handle& app, std::string_view stage, uint64_t got, uint64_t total) {
  update_note("install: " + std::string(stage) + " " + std::to_string(got) + "/" + std::to_string(total));
  Json payload = Json::object();
  payload["stage"] = stage;
  payload["got"] = got;
  payload["total"] = total;
  app.emit("tarn://update-stage", payload);
}

// Passes progress on at most once per 512 KiB. With pieces of 200000 bytes the first notice comes
// at 600000, the first count to reach 524288, and the next at 1200000.
Result<std::string> update_download(app::Handle& app, Updater& u, const Release& r) {
  constexpr uint64_t step = 512 * 1024;
  std::atomic<uint64_t> got{0};
  uint64_t told = 0;
  auto bytes = u.download(r, [&](size_t len, uint64_t total) {
    uint64_t now = got += len;
    if (now - told >= step) {
      told = now;
      update_progress(app, "download", now, total);
    }
  });
  if (!bytes.ok()) return fail("did not download: " + bytes.error());
  return bytes;
}

// Writes the executable into a hidden staging folder and moves it into place only when it is
// complete, so a failure midway leaves no half-written version folder. Returns the final folder.
Result<fs::path> stage_version(std::string_view version, std::string_view bytes) {
  auto v = launcher::parse_version(version);
  if (!v) return fail("the version is not a version");
  auto dir = launcher::versions_dir();
  if (!dir) return fail("no local app data folder");
  // The folder name is rebuilt from the parsed numbers instead of using the given text as a path.
  std::string name = std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
  fs::path folder = *dir / name;
  // Not a version name, so the launcher never lists it while it is written.
  fs::path staging = *dir / ("." + name + ".staging");
  auto drop_staging = [&] { (void)files::remove_tree(staging); };
  // Clears what an interrupted earlier attempt at the same version may have left behind.
  drop_staging();
  if (auto s = disk::make_dirs(staging); !s.ok())
    return fail("cannot create " + paths::utf8(folder) + ": " + s.error());
  std::error_code ec;

  fs::path exe = staging / launcher::exe_name;
  if (auto s = disk::write_atomic(exe, bytes); !s.ok()) {
    drop_staging();
    return fail("cannot write the new Tarn: " + s.error());
  }
  // Mode 0755: anyone may run it, only the owner may change it.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec, ec);
  if (ec) {
    std::string why = disk::reason(ec);
    drop_staging();
    return fail("cannot write the new Tarn: " + why);
  }

  // Holds only the outcome of the rename, because ec is reused by the checks and removals around
  // it.
  std::error_code place;
  if (!fs::exists(folder, ec)) {
    // Staging and target share a parent folder, so this is a plain rename and the whole version
    // appears at once.
    fs::rename(staging, folder, place);
  } else {
    // An earlier attempt's markers would make the launcher skip or trust it.
    fs::remove(folder / "tried", ec);
    fs::remove(folder / "ok", ec);
    // The folder already exists, so only the executable is replaced, after its markers are gone.
    fs::rename(exe, folder / launcher::exe_name, place);
  }
  drop_staging();
  if (place) return fail("cannot place the new Tarn: " + disk::reason(place));
  return folder;
}

// Answers with null when nothing is newer, and otherwise with version and notes, where missing
// notes become an empty string. Each outcome also leaves a note.
Result<Json> check_command(const Settings& s) {
  auto u = Updater::build(s);
  if (!u.ok()) {
    update_note("updater unavailable: " + u.error());
    return fail("the update is unavailable: " + u.error());
  }
  auto r = u->check(launcher::running_version);
  if (!r.ok()) {
    update_note("check failed: " + r.error());
    return fail("could not check for updates: " + r.error());
  }
  if (!*r) {
    update_note("no newer version");
    return Json(nullptr);
  }
  const Release& rel = **r;
  update_note("found " + rel.version);
  Json out = Json::object();
  out["version"] = rel.version;
  out["notes"] = rel.notes.value_or("");
  return out;
}

// Returns only on failure; a good install ends in leave_for_update. Nothing is closed or stopped
// until the new executable is staged and its process has started, so an earlier failure leaves
// this instance running.
Status install(app::Handle& app, const Settings& s) {
  using namespace std::chrono_literals;
  update_progress(app, "check", 0, 0);
  std::optional<Updater> updater;
  std::optional<Release> release;
  // A miss on the executable key is not an error: the default key is asked next.
  if (auto u = Updater::build(s, std::string(exe_key), 120s); u.ok()) {
    if (auto r = u->check(launcher::running_version); r.ok() && *r) {
      release = std::move(**r);
      updater.emplace(std::move(*u));
    }
  }
  if (!release) {
    // This lookup only chooses the error text; release stays empty, so no path from here reaches
    // the download.
    auto u = Updater::build(s, std::string(default_key), 120s);
    if (!u.ok()) return fail("the update is unavailable: " + u.error());
    auto r = u->check(launcher::running_version);
    if (!r.ok()) return fail("could not check for updates: " + r.error());
    // Only an executable release is installed here; an installer package is not.
    return fail("there are no updates");
  }

  TARN_TRY(std::string bytes, update_download(app, *updater, *release));
  TARN_TRY(fs::path folder, stage_version(release->version, bytes));
  update_note("install: " + release->version + " staged at " + paths::utf8(folder) + ", Tarn restarts");
  update_progress(app, "closing", 0, 0);

  process::Spec spec = launcher::relaunch_command();
  spec.argv.push_back("--after");
  // app_main of the new process waits for this pid to exit before it goes on. Without that it
  // could meet this instance still running and hand its start over to it.
  spec.argv.push_back(std::to_string(::getpid()));
  auto child = process::spawn(spec);
  if (!child.ok()) return fail("could not start Tarn again: " + child.error());
  leave_for_update(app);
}

// Hides the windows, stops the turns, records the close and ends the process, in that order. It
// works from the GUI thread and from others.
void leave_for_update(app::Handle& app) {
  auto& shell = app.shell();
  for (const auto& label : shell.window_labels()) (void)shell.hide_window(label);
  // On the GUI thread itself the wait is skipped, because the posted task could not run while this
  // function blocks the loop.
  if (!shell.on_gui_thread()) {
    // The hides are queued on the GUI thread; let them happen before the turns
    // are stopped, so the windows go first, but never wait on a stuck loop.
    auto done = std::make_shared<std::promise<void>>();
    auto hidden = done->get_future();
    shell.post_gui([done] { done->set_value(); });
    hidden.wait_for(std::chrono::seconds(2));
  }
  stop_all_turns(app);
  closing::record_close("update");
  closing::end_process(0);
}

// Both commands read the settings when they are called, so configure may run after the
// registration.
void register_commands(dispatch::Table& t) {
  t.blocking("update_check", [](const dispatch::Call&) -> Result<Json> { return check_command(configured()); });
  t.blocking("update_install", [](const dispatch::Call& c) -> Result<Json> {
    TARN_CHECK(install(*c.app, configured()));
    return Json(nullptr);  // not reached: a good install ends the process
  });
}

}  // namespace tarn::update
