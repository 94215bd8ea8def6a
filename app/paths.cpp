/*
 * Works out the application's folders from environment variables, with fallbacks down to the
 * running executable's folder. Both data folders share one fallback chain and differ only in the
 * variable asked first.
 */
#include "app/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "app/json.h"

namespace tarn::paths {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so it cannot turn a folder into a path relative to the
  // working directory.
  return (v && *v) ? v : nullptr;
}

fs::path data_dir_from(const char* var) {
  if (const char* v = env(var); v && json::is_utf8(v)) return fs::path(v) / "Tarn";
  if (auto x = xdg_data_home(); !x.empty()) return x / "Tarn";
  return app_home();
}

}  // namespace

fs::path xdg_data_home() {
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried next.
  if (const char* x = env("XDG_DATA_HOME"); x && x[0] == '/') return x;
  if (const char* h = env("HOME")) return fs::path(h) / ".local" / "share";
  return {};
}

fs::path exe_path() {
  std::error_code ec;
  // On Linux this link names the running binary itself, whatever argv[0] says.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path app_home() {
  if (const char* h = env("TARN_HOME")) return h;
  auto exe = exe_path();
  if (!exe.empty() && exe.has_parent_path()) return exe.parent_path();
  return ".";
}

fs::path app_data_dir() { return data_dir_from("APPDATA"); }

fs::path local_data_dir() { return data_dir_from("LOCALAPPDATA"); }

fs::path launcher_path() {
  // A started version finds its launcher's path here, so it names that program and not its own
  // file in the versions folder.
  if (const char* l = env("TARN_LAUNCHER")) return l;
  auto exe = exe_path();
  return exe.empty() ? fs::path("tarn") : exe;
}

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string utf8(const fs::path& p) {
  const std::string& s = p.native();
  if (json::is_utf8(s)) return s;
  // Let the JSON writer do the replacing: one place knows how.
  std::string dumped = json::compact(Json(s));
  Json back;
  json::parse(dumped, back);
  return back.get<std::string>();
}

}  // namespace tarn::paths
