// The application context the shell is built with: the configuration
// document, the capability table of shell operations, and the embedded
// front end with the rules that serve it.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "app/result.h"
#include "platform/shell.h"

namespace tarn::context {

// One file of the front end, stored as a single brotli stream.
struct Asset {
  std::string_view key;  // absolute path, "/index.html"
  const unsigned char* data;
  size_t stored;
  size_t served;
};

struct EmbeddedFrontEnd {
  std::span<const Asset> assets;
  std::vector<std::string> script_hashes;  // "'sha256-…'" of every script file
  std::map<std::string, std::vector<std::string>> document_hashes;  // inline scripts, by key
};

// The table built into this program.
const EmbeddedFrontEnd& embedded();
// The configuration and capability documents built into this program.
extern const std::string_view config_json;
extern const std::string_view capability_json;
// The name the shell gives its configuration.
inline constexpr std::string_view config_file_name = "tarn.conf.json";

// The origin of the front end's own documents.
inline constexpr std::string_view app_scheme = "tarn";
inline constexpr std::string_view app_origin = "tarn://localhost";
// Placeholders that the document carries where the shell puts fresh nonces.
inline constexpr std::string_view script_nonce_placeholder = "__TARN_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__TARN_STYLE_NONCE__";

// The shell operations granted to the front end's own windows.
class Capability {
 public:
  static Result<Capability> parse(std::string_view text);
  // True when a script in the window `label`, running in the front end's own
  // document (`local`), may call `permission` ("window:set_size").
  bool allows(std::string_view label, std::string_view permission, bool local) const;
  size_t size() const { return permissions_.size(); }

 private:
  bool local_only_ = true;
  std::set<std::string, std::less<>> windows_;
  std::set<std::string, std::less<>> permissions_;
};

// The permission that a front-end shell operation ("window.setSize") needs.
std::string permission_of(std::string_view op);

struct AppContext {
  Json config;
  std::string identifier;
  std::string version;
  std::string csp;
  std::vector<shell::WindowSpec> windows;
  Capability capability;
  const EmbeddedFrontEnd* front = nullptr;
};

// Builds the context from the built-in documents; fails only on broken built-in data.
Result<AppContext> build_app_context(const EmbeddedFrontEnd& front, std::string_view config_text,
                                     std::string_view capability_text);

// The key that a request path of the front end's origin is served from:
// the path, then the path with ".html", then with "/index.html", then
// "/index.html". Null when the table has none of them.
const Asset* find_asset(const EmbeddedFrontEnd& front, std::string_view path);

// The served bytes of an entry.
Result<std::string> decompress(const Asset& a);
// The content type for a served file.
std::string mime_type(std::string_view key);

// Fills the document's nonce placeholders with fresh nonces and answers the
// policy to send with it: nonces and the hashes added to script-src and
// style-src, each created with 'self' when the policy lacks it.
std::string build_csp(std::string_view policy, std::string& document,
                      const std::vector<std::string>& script_hashes);

struct Served {
  int status = 200;
  std::string mime;
  std::string body;
  std::string csp;  // empty: no policy header
};
// Answers one request of the front end's origin (path only, no query).
Served serve(const AppContext& ctx, std::string_view path);

}  // namespace tarn::context
