/*
 * Builds the application context from JSON documents and answers requests for the embedded front
 * end. build_app_context reads the identity, policy and windows and has the capability table
 * parsed; serve then finds the asset for a path, unpacks it and, for HTML, builds a policy. That
 * last step changes page and policy together: each nonce put in place of a placeholder is also
 * listed in the policy, so the two must be sent as a pair. Pages are unpacked and filled for each
 * request, with nothing cached between them.
 */
#include "app/context.h"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <cctype>
#include <atomic>
#include <cstdint>
#include <random>

namespace tarn::context {

Result<Capability> Capability::parse(std::string_view text) {
  Json doc;
  if (!json::parse(text, doc) || !doc.is_object()) return fail("the capability is not a JSON object");
  Capability c;
  // A document that doesn't mention "local" gets the stricter setting, which refuses calls from
  // outside the front end's own documents.
  c.local_only_ = doc.value("local", true);
  auto windows = doc.find("windows");
  auto perms = doc.find("permissions");
  if (windows == doc.end() || !windows->is_array() || perms == doc.end() || !perms->is_object())
    return fail("the capability names no windows or permissions");
  for (const auto& w : *windows)
    if (w.is_string()) c.windows_.insert(w.get<std::string>());
  // Flattens the object into "area:operation" strings: {"window":["set_size"]} becomes
  // "window:set_size", the form that permission_of produces. Entries of another type are skipped
  // without an error.
  for (auto it = perms->begin(); it != perms->end(); ++it)
    if (it->is_array())
      for (const auto& op : *it)
        if (op.is_string()) c.permissions_.insert(it.key() + ":" + op.get<std::string>());
  return c;
}

bool Capability::allows(std::string_view label, std::string_view permission, bool local) const {
  if (local_only_ && !local) return false;
  return windows_.count(label) && permissions_.count(permission);
}

std::string permission_of(std::string_view op) {
  // The front end names operations as area.camelCase; the table as area:snake_case.
  if (op == "window.focus") return "window:set_focus";
  // The general rule would give "webview:set_zoom", which is not the name the table uses.
  if (op == "webview.setZoom") return "webview:set_webview_zoom";
  // A dot becomes a colon and a capital becomes an underscore plus its small letter, so
  // "window.setSize" gives "window:set_size".
  std::string out;
  for (char ch : op) {
    if (ch == '.') out += ':';
    else if (std::isupper(static_cast<unsigned char>(ch))) (out += '_') += char(std::tolower(ch));
    else out += ch;
  }
  return out;
}

Result<AppContext> build_app_context(const EmbeddedFrontEnd& front, std::string_view config_text,
                                     std::string_view capability_text) {
  AppContext ctx;
  if (!json::parse(config_text, ctx.config) || !ctx.config.is_object())
    return fail(std::string(config_file_name) + " is not a JSON object");
  // Only the address is kept, so the front end must outlive the context.
  ctx.front = &front;
  ctx.identifier = ctx.config.value("identifier", "");
  ctx.version = ctx.config.value("version", "");
  auto app = ctx.config.find("app");
  if (app == ctx.config.end() || !app->is_object() || !app->contains("windows") || !(*app)["windows"].is_array())
    return fail(std::string(config_file_name) + " has no window list");
  if (auto sec = app->find("security"); sec != app->end() && sec->is_object())
    ctx.csp = sec->value("csp", "");
  // Missing keys take the defaults given here, so an empty object describes a visible, resizable
  // 800 by 600 window labelled "main" that shows index.html.
  for (const auto& w : (*app)["windows"]) {
    shell::WindowSpec s;
    s.label = w.value("label", "main");
    s.url = w.value("url", "index.html");
    s.title = w.value("title", "");
    s.width = w.value("width", 800);
    s.height = w.value("height", 600);
    s.min_width = w.value("minWidth", 0);
    s.min_height = w.value("minHeight", 0);
    s.visible = w.value("visible", true);
    s.decorations = w.value("decorations", true);
    s.transparent = w.value("transparent", false);
    s.resizable = w.value("resizable", true);
    s.dark = w.value("theme", "") == "Dark";
    s.drop_enabled = w.value("dragDropEnabled", true);
    ctx.windows.push_back(std::move(s));
  }
  TARN_TRY(ctx.capability, Capability::parse(capability_text));
  return ctx;
}

namespace {

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present and valid, or the percent sign is copied as it stands: "%41"
    // becomes "A" (4 * 16 + 1 = 65), while "%4" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

const Asset* exact(const EmbeddedFrontEnd& front, std::string_view key) {
  for (const auto& a : front.assets)
    if (a.key == key) return &a;
  return nullptr;
}

std::string fresh_nonce() {
  uint64_t n = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1) {
    // RAND_bytes fails only without an entropy source; never reuse a nonce.
    static std::atomic<uint64_t> fallback{0x9e3779b97f4a7c15ull};
    n = fallback.fetch_add(0x9e3779b97f4a7c15ull) ^ uint64_t(std::random_device{}());
  }
  return std::to_string(n);
}

// Replaces each placeholder with its own fresh nonce; answers the sources.
std::vector<std::string> fill_nonces(std::string& doc, std::string_view placeholder) {
  std::vector<std::string> sources;
  for (size_t at = doc.find(placeholder); at != std::string::npos; at = doc.find(placeholder, at)) {
    std::string n = fresh_nonce();
    doc.replace(at, placeholder.size(), n);
    // The search resumes behind the inserted nonce, so the new text is not scanned again.
    at += n.size();
    sources.push_back("'nonce-" + n + "'");
  }
  return sources;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t start = 0;
  // Each part between semicolons gives a directive: its first word is the name, the rest are
  // sources. "a b c; ; d" gives a with two sources and d with none; the blank part is dropped. A
  // trailing semicolon leaves start equal to the size, which substr still accepts as an empty
  // part.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    std::string_view part = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    Directive d;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) {
        if (d.name.empty()) d.name = std::string(part.substr(i, j - i));
        else d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

void add_sources(std::vector<Directive>& policy, std::string_view name, const std::vector<std::string>& add) {
  // With nothing to add the policy stays as written, and no directive is created.
  if (add.empty()) return;
  Directive* d = nullptr;
  for (auto& x : policy)
    if (x.name == name) d = &x;
  if (!d) {
    policy.push_back(Directive{std::string(name), {}});
    d = &policy.back();
  }
  // Once a directive of its own exists, default-src no longer covers that kind of resource. Adding
  // 'self' keeps the front end's own files loadable beside the nonces and hashes.
  bool has_self = false;
  for (const auto& s : d->sources) has_self = has_self || s == "'self'";
  if (!has_self) d->sources.insert(d->sources.begin(), "'self'");
  d->sources.insert(d->sources.end(), add.begin(), add.end());
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

const Asset* find_asset(const EmbeddedFrontEnd& front, std::string_view raw) {
  std::string_view p = raw;
  // One trailing slash goes before decoding and one leading slash after it, so "/docs/" and "docs"
  // both look up "/docs". An empty path or "/" becomes index.html.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string name = percent_decode(p);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = "index.html";
  const std::string key = "/" + name;
  // The first match wins. For "/docs" the order is "/docs", "/docs.html", "/docs/index.html",
  // "/index.html", so an unknown path gets the start page, and null is returned only when that
  // page is absent too.
  for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (const Asset* a = exact(front, k)) return a;
  return nullptr;
}

Result<std::string> decompress(const Asset& a) {
  std::string out(a.served, '\0');
  // On entry size is the room in the buffer, on return the bytes written. A stream longer than
  // a.served fails in the decoder, and a shorter one is caught by the size comparison.
  size_t size = out.size();
  auto r = BrotliDecoderDecompress(a.stored, a.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != a.served)
    return fail("the stored front-end file " + std::string(a.key) + " is damaged");
  return out;
}

std::string mime_type(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},        {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},      {".txt", "text/plain"}};
  // The match is case-sensitive and looks only at the end of the key; an unlisted ending is served
  // as plain bytes.
  for (const auto& [ext, type] : types)
    if (ends_with(key, ext)) return std::string(type);
  return "application/octet-stream";
}

std::string build_csp(std::string_view policy, std::string& document,
                      const std::vector<std::string>& script_hashes) {
  auto directives = parse_policy(policy);
  // Filling the placeholders rewrites the caller's document in place. The returned sources match
  // exactly the nonces now in the text, so document and policy must come from the same call.
  std::vector<std::string> scripts = fill_nonces(document, script_nonce_placeholder);
  scripts.insert(scripts.end(), script_hashes.begin(), script_hashes.end());
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", fill_nonces(document, style_nonce_placeholder));
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) (out += ' ') += s;
  }
  return out;
}

Served serve(const AppContext& ctx, std::string_view path) {
  Served s;
  const Asset* a = ctx.front ? find_asset(*ctx.front, path) : nullptr;
  if (!a) {
    s.status = 404;
    s.mime = "text/plain";
    s.body = "not found";
    return s;
  }
  // A damaged asset answers 500 with the error text as its body, apart from the 404 for a path
  // that matched nothing.
  auto bytes = decompress(*a);
  if (!bytes.ok()) {
    s.status = 500;
    s.mime = "text/plain";
    s.body = bytes.error();
    return s;
  }
  s.mime = mime_type(a->key);
  s.body = std::move(*bytes);
  // The test uses the key of the asset found, not the requested path, so a page reached through a
  // fallback gets its policy too.
  if (ends_with(a->key, ".html")) {
    // Works on a copy: the hashes shared by all pages are joined with those of this page's inline
    // scripts, and the front end's own lists stay unchanged.
    std::vector<std::string> hashes = ctx.front->script_hashes;
    if (auto it = ctx.front->document_hashes.find(std::string(a->key)); it != ctx.front->document_hashes.end())
      hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    s.csp = build_csp(ctx.csp, s.body, hashes);
  }
  return s;
}

}  // namespace tarn::context
