/*
 * Hands web links and local paths to the desktop and turns its refusals into Status messages. A
 * local path is made absolute and normalised, then turned into a file URI, while a link is only
 * trimmed and checked for its scheme. The commands go into the table as blocking entries, and the
 * two that take a path first check that something exists there.
 */
#include "app/actions.h"

#include <asio/post.hpp>
#include <filesystem>

#include "app/app.h"
#include "app/paths.h"
#include "platform/desktop.h"

namespace tarn::actions {

namespace fs = std::filesystem;

namespace {
// The npos test has to come before substr, which throws when its start lies past the end. For "  a
// b " b is 2 and e is 4, so three characters remain: "a b".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v"), e = s.find_last_not_of(" \t\r\n\f\v");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// When the absolute form cannot be worked out, the path comes back as given. Normalising is done
// on the text alone, so "/a/../b" becomes "/b" without following symlinks.
std::string absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}
}  // namespace

Status open_link(const std::string& link) {
  std::string url = trim(link);
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return fail("only http(s) links open");
  auto r = desktop::open_uri(url);
  if (r.kind != desktop::Refusal::none) return fail("cannot open the browser: " + r.message);
  return {};
}

void open_link_task(app::Handle& app, std::string link) {
  // The task owns its string, so it may run after the caller has returned.
  asio::post(app.runtime().blocking(), [link = std::move(link)] { (void)open_link(link); });
}

Status reveal_in_explorer(const std::string& path) {
  std::string uri = desktop::file_uri(absolute(path));
  if (uri.empty()) return fail("Windows does not know the path " + path);
  // An empty string means the item was shown. A reason given here is not passed on: only the
  // fallback's own refusal reaches the caller.
  std::string why = desktop::show_item(uri);
  if (why.empty()) return {};
  // No file manager on the bus: open the folder that holds the item.
  std::string folder = desktop::file_uri(fs::path(absolute(path)).parent_path().string());
  auto r = desktop::open_uri(folder);
  if (r.kind == desktop::Refusal::none) return {};
  return fail("the folder could not be shown: " + r.message);
}

Status open_path(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // A path such as "/tmp/" has an empty last component, so the message names the whole path
  // instead.
  if (name.empty()) name = path;
  std::string uri = desktop::file_uri(absolute(path));
  if (uri.empty()) return fail("Windows could not open \u00ab" + name + "\u00bb (code 0)");
  auto r = desktop::open_uri(uri);
  switch (r.kind) {
    case desktop::Refusal::none: return {};
    case desktop::Refusal::denied: return fail("Windows refused to open \u00ab" + name + "\u00bb (access denied)");
    case desktop::Refusal::no_handler:
      return fail("Windows has no program to open \u00ab" + name + "\u00bb \u2014 choose one in Explorer once");
    default: return fail("Windows could not open \u00ab" + name + "\u00bb (code " + std::to_string(r.code) + ")");
  }
}

void register_commands(dispatch::Table& t) {
  t.blocking("open_url", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(std::string url, c.args.get<std::string>("url"));
    TARN_CHECK(open_link(url));
    return Json(nullptr);
  });
  t.blocking("reveal_path", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(std::string path, c.args.get<std::string>("path"));
    if (!paths::path_exists(path)) return fail("there is nothing at: " + path);
    TARN_CHECK(reveal_in_explorer(path));
    return Json(nullptr);
  });
  t.blocking("open_path", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(std::string path, c.args.get<std::string>("path"));
    if (!paths::path_exists(path)) return fail("there is nothing at: " + path);
    TARN_CHECK(open_path(path));
    return Json(nullptr);
  });
}

}  // namespace tarn::actions
