/*
 * Stores named texts in the platform keyring and offers them to the front end through four
 * commands. The plain functions use a name exactly as given, while the commands trim it first, so
 * an entry written with outer spaces through secret_set is out of the commands' reach. Reading
 * back through a command is limited to certain name prefixes; asking whether an entry exists is
 * not.
 */
#include "app/secrets.h"

#include "app/json.h"
#include "platform/keyring.h"

namespace tarn::secrets {

std::string secret_target(std::string_view name) { return "Tarn:" + std::string(name); }

std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t a = s.find_first_not_of(ws);
  // Nothing but white space: without this return, substr would throw on npos.
  if (a == std::string_view::npos) return "";
  size_t b = s.find_last_not_of(ws);
  // b is the index of the last kept character, hence the + 1: for " ab ", a is 1, b is 2 and the
  // length 2.
  return std::string(s.substr(a, b - a + 1));
}

std::optional<std::string> secret_get(std::string_view name) {
  auto bytes = keyring::read(secret_target(name));
  if (!bytes || bytes->empty() || !json::is_utf8(*bytes)) return std::nullopt;
  return bytes;
}

Status secret_set(std::string_view name, std::string_view value) {
  int code = 0;
  // The failure text carries the store's code but never the value.
  if (auto w = keyring::write(secret_target(name), value, &code); !w.ok())
    return fail("Windows did not store the key (code " + std::to_string(code) + ")");
  return {};
}

Status secret_delete(std::string_view name) {
  int code = 0;
  if (auto r = keyring::remove(secret_target(name), &code); !r.ok())
    return fail("Windows did not remove the key (code " + std::to_string(code) + ")");
  return {};
}

void secret_forget(std::string_view name) { (void)secret_delete(trim(name)); }

namespace {
// Only these kinds of entry are ever shown back to the front end.
bool showable(std::string_view name) {
  // The match is case-sensitive, so "SVC:x" is refused. substr clamps its length, so a name
  // shorter than the prefix simply does not match.
  for (std::string_view p : {"svc:", "trello:", "cal:", "key:"})
    if (name.substr(0, p.size()) == p) return true;
  return false;
}
}  // namespace

void register_commands(dispatch::Table& t) {
  t.blocking("secret_put", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_TRY(auto value, c.args.get<std::string>("value"));
    const std::string key = trim(name);
    if (key.empty()) return fail("the key has no name");
    // Trimmed for this test only; the value is stored with its outer spaces.
    if (trim(value).empty()) return fail("an empty key is the absence of a key, not a key");
    TARN_CHECK(secret_set(key, value));
    return Json(nullptr);
  });
  t.blocking("secret_has", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    return Json(secret_get(trim(name)).has_value());
  });
  t.blocking("secret_drop", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    TARN_CHECK(secret_delete(trim(name)));
    return Json(nullptr);
  });
  t.blocking("secret_show", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto name, c.args.get<std::string>("name"));
    // The filter and the lookup must see the same trimmed name, or " svc:x" would be refused
    // although its entry exists.
    const std::string key = trim(name);
    // A refused name gets the same null as an absent entry, so the answer does not reveal which it
    // was.
    if (!showable(key)) return Json(nullptr);
    auto v = secret_get(key);
    return v ? Json(*v) : Json(nullptr);
  });
}

}  // namespace tarn::secrets
