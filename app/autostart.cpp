/*
 * Turns starting with the session on and off by writing or removing one desktop entry. That file
 * is the only state: the path is worked out from the environment on each call, and the setting
 * counts as on when the file can be read. Writing and repairing both take their text from
 * autostart_command.
 */
#include "app/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/disk.h"
#include "app/paths.h"

namespace tarn::autostart {

namespace fs = std::filesystem;

fs::path entry_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative XDG_CONFIG_HOME is treated as unset. With no usable HOME either, the path is
  // relative to the working directory.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = fs::path(home) / ".config";
  else base = fs::path(".config");
  return base / "autostart" / "tarn.desktop";
}

namespace {
// The quoting of an Exec argument: inside double quotes, `"`, `` ` ``, `$`
// and `\` take a backslash.
std::string quoted(const std::string& s) {
  // The backslash goes out before the character it protects, in a single pass, so added
  // backslashes are not escaped again: a$b becomes "a\$b".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string autostart_command() {
  return "[Desktop Entry]\nType=Application\nName=Tarn\nExec=" + quoted(paths::utf8(paths::launcher_path())) +
         " --autostart\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> run_key_read() {
  auto text = disk::read_file(entry_path());
  if (!text.ok()) return std::nullopt;
  return *text;
}

Status run_key_write(const std::string& text) {
  fs::path p = entry_path();
  // The autostart folder may not exist yet, so it is made before the write.
  if (!disk::make_dirs(p.parent_path()).ok()) return fail("cannot open the Run key");
  int err = 0;
  if (!disk::write_atomic(p, text, &err).ok()) return fail("the registry refused (" + std::to_string(err) + ")");
  return {};
}

void repair() {
  auto now = run_key_read();
  // The whole text is compared, so a moved launcher and a hand edit both lead to a rewrite.
  if (now && *now != autostart_command()) (void)run_key_write(autostart_command());
}

void register_commands(dispatch::Table& t) {
  t.blocking("autostart_set", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(bool on, c.args.get<bool>("on"));
    if (on) {
      TARN_CHECK(run_key_write(autostart_command()));
      return Json(nullptr);
    }
    std::error_code ec;
    fs::remove(entry_path(), ec);  // switching off cannot fail
    return Json(nullptr);
  });
  // Only readability counts here, so a stale entry still reports as on.
  t.blocking("autostart_on", [](const dispatch::Call&) -> Result<Json> { return Json(run_key_read().has_value()); });
}

}  // namespace tarn::autostart
