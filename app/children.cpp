/*
 * Decides which environment names reach a child process and checks that agent children sit in
 * their job. Inherited names are picked by exact name or prefix, then spared when the permanent
 * environment files define them. The agent list is worked out once and kept, while the WEBVIEW2_
 * list is rebuilt on each call. Stored keys go the other way: names that pass the owner rule are
 * looked up in the secret store and returned as pairs for the caller to set.
 */
#include "app/children.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/disk.h"
#include "app/json.h"
#include "app/secrets.h"

extern char** environ;

namespace tarn::children {

namespace {

// Only a to z change, so the result does not depend on the locale and other bytes pass through
// untouched.
std::string upper_ascii(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// substr cuts the length to what is there, so a string shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The name a KEY=VALUE line defines, or empty for comments and other lines.
std::string_view line_name(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == '#' || line.front() == ';') return {};
  // The blank after "export" is required: "exported=1" defines the name "exported", not "ed". The
  // size test keeps line[6] in range.
  if (starts_with(line, "export") && line.size() > 6 && blank(line[6])) {
    line.remove_prefix(6);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  }
  // The value is not looked at, so "A=" defines A. Blanks before the sign are trimmed below, so "A
  // = 1" does too.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view name = line.substr(0, eq);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return name;
}

bool file_defines(const std::filesystem::path& file, std::string_view name) {
  auto text = disk::read_file(file);
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack a newline. It is then taken whole, and the empty rest ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line_name(line) == name) return true;
  }
  return false;
}

// The environment's names as the system lists them; names that are not
// UTF-8 are passed over.
std::vector<std::string> environment_names() {
  std::vector<std::string> names;
  // environ itself can be null, for instance after clearenv, so it is tested before it is read.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == 0 || eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (json::is_utf8(name)) names.emplace_back(name);
  }
  return names;
}

// Reserved names: the system's own (their Windows names kept as they stand)
// and those that change how a child's runtime loads code.
constexpr std::string_view kReserved[] = {
    "TMP",         "PATH",         "HOME",      "TEMP",     "PATHEXT", "APPDATA", "COMSPEC",
    "SYSTEMROOT",  "USERPROFILE",  "NODE_OPTIONS", "NODE_PATH", "BASH_ENV", "ENV"};

}  // namespace

// With neither variable set, user_dir stays empty, which registry_env_defined takes as no user
// folder.
PermanentEnv permanent_env() {
  PermanentEnv where;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config && *config)
    where.user_dir = std::filesystem::path(config) / "environment.d";
  else if (home && *home)
    where.user_dir = std::filesystem::path(home) / ".config" / "environment.d";
  where.machine_file = "/etc/environment";
  return where;
}

bool registry_env_defined(std::string_view name) { return registry_env_defined(name, permanent_env()); }

bool registry_env_defined(std::string_view name, const PermanentEnv& where) {
  // line_name returns an empty name for comments and blank lines, so an empty query would match
  // them if it got as far as the files.
  if (name.empty()) return false;
  if (!where.user_dir.empty()) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // The error_code forms do not throw: a missing or unreadable folder ends the loop, and the
    // files found so far are still searched.
    for (std::filesystem::directory_iterator it(where.user_dir, ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().extension() == ".conf") files.push_back(it->path());
    for (const auto& f : files)
      if (file_defines(f, name)) return true;
  }
  return !where.machine_file.empty() && file_defines(where.machine_file, name);
}

bool inherited_agent_env(std::string_view name) { return inherited_agent_env(name, permanent_env()); }

bool inherited_agent_env(std::string_view name, const PermanentEnv& where) {
  // The shortest form that can match is "MCP_", four characters, so shorter names are turned away
  // without making an upper-case copy.
  if (name.size() <= 3) return false;
  const std::string u = upper_ascii(name);
  bool selected = u == "AI_AGENT" || u == "CLAUDECODE" || starts_with(u, "CLAUDE_") ||
                  starts_with(u, "ANTHROPIC_") || starts_with(u, "MCP_");
  // The files are read only for names that already match. The lookup uses the original spelling,
  // so an entry for MCP_KEPT does not spare mcp_kept.
  return selected && !registry_env_defined(name, where);
}

const std::vector<std::string>& child_env_scrub() {
  // The language runs this initialiser once, even when several threads arrive together, and the
  // returned reference stays valid until the program exits.
  static const std::vector<std::string> scrub = [] {
    const PermanentEnv where = permanent_env();
    std::vector<std::string> names;
    for (std::string& n : environment_names())
      if (inherited_agent_env(n, where)) names.push_back(std::move(n));
    return names;
  }();
  return scrub;
}

void remove_child_env(process::Spec& command) {
  for (const std::string& name : child_env_scrub()) command.unset_env(name);
}

std::vector<std::string> inherited_webview2_env() { return inherited_webview2_env(permanent_env()); }

std::vector<std::string> inherited_webview2_env(const PermanentEnv& where) {
  std::vector<std::string> names;
  for (std::string& n : environment_names())
    if (starts_with(upper_ascii(n), "WEBVIEW2_") && !registry_env_defined(n, where))
      names.push_back(std::move(n));
  return names;
}

bool is_owner_key_name(std::string_view name) {
  // The length test comes first, so name[0] below exists.
  if (name.size() < 2 || name.size() > 48) return false;
  if (name[0] < 'A' || name[0] > 'Z') return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  for (std::string_view p : {"CLAUDE_", "ANTHROPIC_", "TARN_", "LD_"})
    if (starts_with(name, p)) return false;
  // Lower case was refused above, so an exact comparison with the upper-case list is enough.
  return std::find(std::begin(kReserved), std::end(kReserved), name) == std::end(kReserved);
}

std::vector<std::pair<std::string, std::string>> secret_env_keys(
    const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& name : names) {
    // The rule is applied before the store is asked, so a reserved name is never looked up, even
    // if a value is stored for it.
    if (!is_owner_key_name(name)) continue;
    if (auto value = secrets::secret_get("key:" + name)) pairs.emplace_back(name, std::move(*value));
  }
  return pairs;
}

Status assign_to_job(const process::Child& child) {
  // A child started without a job of its own is checked against the shared one.
  process::Job& job = child.job() ? *child.job() : process::Job::shared();
  auto group = job.group();
  if (!group) return fail("job object is not available — a child may outlive Tarn");
  // The group recorded for the child and the one the system reports must both match. getpgid
  // returns -1 for a process that no longer exists, so such a child is reported as not leashed.
  if (child.job_group() != *group || ::getpgid(child.pid()) != *group)
    return fail("could not leash pid " + std::to_string(child.pid()));
  return {};
}

}  // namespace tarn::children
