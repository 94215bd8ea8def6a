/*
 * Finds installed versions of the program, starts a newer one from the running one, and later
 * confirms working copies and removes old ones. Each version sits in a folder named by its number,
 * where two marker files carry state between processes. `tried` is written before an unconfirmed
 * copy is started, and the copy writes `ok` itself once its startup wait has completed. A folder
 * with `tried` but no `ok` is passed over from then on.
 */
#include "app/launcher.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/autostart.h"
#include "app/children.h"
#include "app/disk.h"
#include "app/json.h"
#include "app/paths.h"
#include "platform/files.h"

namespace tarn::launcher {

std::optional<Version> parse_version(std::string_view text) {
  uint32_t parts[3];
  size_t n = 0;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view p = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n == 3) return std::nullopt;
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + uint64_t(c - '0');
      // Checked after every digit, so the 64-bit value cannot wrap however long the text is.
      if (v > UINT32_MAX) return std::nullopt;
    }
    parts[n++] = uint32_t(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (n != 3) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

std::optional<fs::path> versions_dir() {
  // An empty LOCALAPPDATA counts as unset and falls through to the XDG folder.
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return fs::path(local) / "Tarn" / "app";
  if (auto xdg = paths::xdg_data_home(); !xdg.empty()) return xdg / "Tarn" / "app";
  return std::nullopt;
}

std::vector<InstalledVersion> list_versions(const fs::path& dir) {
  std::vector<InstalledVersion> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A missing folder sets ec at once and gives an empty list; an error midway ends the walk but
  // keeps the entries found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!json::is_utf8(name)) continue;
    auto v = parse_version(name);
    if (!v) continue;
    // A separate error code, so a failed probe of one folder does not end the walk.
    std::error_code e2;
    if (!fs::is_regular_file(it->path() / exe_name, e2)) continue;
    InstalledVersion iv;
    iv.version = *v;
    iv.dir = it->path();
    iv.ok = fs::exists(it->path() / "ok", e2);
    iv.tried = fs::exists(it->path() / "tried", e2);
    out.push_back(std::move(iv));
  }
  return out;
}

namespace {
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}
}  // namespace

// Compares whole path components after resolving links, so /a/bc is not inside /a/b, as a plain
// prefix test would say. A folder counts as inside itself.
bool is_inside(const fs::path& file, const fs::path& folder) {
  fs::path f = canonical_or_same(file), d = canonical_or_same(folder);
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // a trailing separator
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

// The variable alone is not enough: the executable must also lie under the versions folder. A true
// result keeps try_launch_newer() from starting yet another copy.
bool is_launched_copy() {
  if (!std::getenv("TARN_CHILD")) return false;
  fs::path exe = paths::exe_path();
  auto dir = versions_dir();
  if (exe.empty() || !dir) return false;
  return is_inside(exe, *dir);
}

// Removes the launch markers this process may have inherited, so that they do not leak into its
// children. Values meant for a child must be set after this call.
void clean_child_env(process::Spec& command) {
  for (auto& name : children::inherited_webview2_env()) command.unset_env(name);
  for (const char* name : {"TARN_CHILD", "TARN_HOME", "TARN_LAUNCHER"}) command.unset_env(name);
}

process::Spec detached_command(std::vector<std::string> argv) {
  process::Spec spec;
  spec.argv = std::move(argv);
  clean_child_env(spec);
  spec.in = spec.out = spec.err = process::Stdio::null;
  spec.own_group = true;  // outside the app's group, so it outlives the app
  return spec;
}

process::Spec relaunch_command() { return detached_command({paths::launcher_path().string()}); }

// Picks the highest version above the running one. With 1.2.0 running, 1.4.0 tried but not ok and
// 1.3.0 ok, the answer is 1.3.0.
std::optional<InstalledVersion> choose(const std::vector<InstalledVersion>& list, Version running) {
  const InstalledVersion* best = nullptr;
  for (const auto& v : list) {
    if (!(v.version > running) || (!v.ok && v.tried)) continue;
    if (!best || v.version > best->version) best = &v;
  }
  if (!best) return std::nullopt;
  return *best;
}

bool try_launch_newer(const std::vector<std::string>& args) {
  if (is_launched_copy()) return false;
  auto dir = versions_dir();
  if (!dir) return false;
  auto chosen = choose(list_versions(*dir), parse_version(running_version).value_or(Version{}));
  if (!chosen) return false;
  // The marker must exist before the start, or a copy that dies early would be chosen again on
  // every run. If it cannot be written, nothing is launched.
  if (!chosen->ok && !disk::write_atomic(chosen->dir / "tried", "1").ok()) return false;

  process::Spec spec;
  spec.argv.push_back((chosen->dir / exe_name).string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  clean_child_env(spec);
  spec.set_env("TARN_CHILD", "1");
  fs::path exe = paths::exe_path();
  if (!exe.empty()) {
    spec.set_env("TARN_HOME", exe.parent_path().string());
    spec.set_env("TARN_LAUNCHER", exe.string());
  }
  spec.in = spec.out = spec.err = process::Stdio::inherit;
  auto child = process::spawn(spec);
  return child.ok();  // not waited for: the copy outlives this process
}

// Keeps the three highest versions and also the running one. With 1.5.0 down to 1.1.0 installed
// and 1.1.0 running, only 1.2.0 is returned.
std::vector<fs::path> surplus(std::vector<InstalledVersion> list, Version running) {
  std::stable_sort(list.begin(), list.end(),
                   [](const InstalledVersion& a, const InstalledVersion& b) { return a.version > b.version; });
  std::vector<fs::path> out;
  for (size_t i = 3; i < list.size(); ++i)
    if (list[i].version != running) out.push_back(list[i].dir);
  return out;
}

// A false from sleep ends the work early, so a copy stopped within the first 20 seconds is never
// marked ok.
void startup_housekeeping(const std::function<bool(std::chrono::milliseconds)>& sleep) {
  if (!sleep(std::chrono::seconds(20))) return;
  if (is_launched_copy()) {
    // The marker goes beside the running executable, where list_versions() looks for it. It is
    // written before old folders are listed and removed.
    fs::path exe = paths::exe_path();
    (void)disk::write_atomic(exe.parent_path() / "ok", "1");
    if (auto dir = versions_dir()) {
      for (const auto& d : surplus(list_versions(*dir), parse_version(running_version).value_or(Version{})))
        (void)files::remove_tree(d);
    }
  }
  autostart::repair();
}

}  // namespace tarn::launcher
