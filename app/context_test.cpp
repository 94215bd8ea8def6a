/*
 * Checks how the front end's assets are found, unpacked and served with a content security policy,
 * and what the built-in capability and configuration hold. The lookup and policy tests run against
 * a small Brotli-packed table made by Fixture, so their expected values don't depend on the real
 * front end. The capability and configuration tests read the compiled-in data instead, and their
 * numbers have to follow it when it changes.
 */
#include "app/context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

namespace tarn::context {
namespace {

// A small table of its own, stored as the real one is.
struct Fixture {
  // The pointers in assets lead into packed, so packed must stay unchanged once assets is filled.
  // raw keeps the unpacked text for comparison.
  std::vector<std::string> names, packed, raw;
  std::vector<Asset> assets;
  EmbeddedFrontEnd front;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [k, v] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(v.size()) + 16, '\0');
      // size goes in as the capacity of out and comes back as the compressed length, to which out
      // is then cut.
      size_t size = out.size();
      BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, v.size(),
                            reinterpret_cast<const uint8_t*>(v.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      names.push_back(k);
      packed.push_back(out);
      raw.push_back(v);
    }
    // This needs its own pass: while packed still grows, a reallocation can move short strings
    // together with their inline bytes, and pointers taken earlier would dangle.
    for (size_t i = 0; i < names.size(); ++i)
      assets.push_back(Asset{names[i], reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                             raw[i].size()});
    front.assets = assets;
    // Two different hashes let the policy test see that both lists reach script-src, the shared
    // one ahead of the document's own.
    front.script_hashes = {"'sha256-A'"};
    front.document_hashes["/index.html"] = {"'sha256-B'"};
  }
};

TEST(AddressMapping, FallsBackToTheDocument) {
  Fixture f({{"/index.html", "doc"}, {"/assets/app-1.js", "js"}, {"/help.html", "help"},
             {"/guide/index.html", "guide"}, {"/a b.css", "space"}});
  // Besides exact keys, "/help" finds its ".html" file, "/guide/" finds the index inside the
  // folder, and "%20" matches a key with a space. A path that matches nothing gets the main
  // document, even when it looks like a script.
  struct {
    std::string path, key;
  } cases[] = {
      {"", "/index.html"},          {"/", "/index.html"},           {"/index.html", "/index.html"},
      {"/assets/app-1.js", "/assets/app-1.js"}, {"/assets/missing.js", "/index.html"}, {"/settings", "/index.html"},
      {"/help", "/help.html"},      {"/guide/", "/guide/index.html"}, {"/a%20b.css", "/a b.css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Asset* a = find_asset(f.front, c.path);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->key, c.key);
  }
}

TEST(AddressMapping, ServesTheStoredBytesWithTheirType) {
  // The lone "z" after 5000 equal bytes shows that the end of a highly compressible file survives
  // unpacking.
  Fixture f({{"/index.html", "<p>x</p>"}, {"/assets/app-1.js", std::string(5000, 'a') + "z"}});
  auto js = decompress(*find_asset(f.front, "/assets/app-1.js"));
  ASSERT_TRUE(js.ok());
  EXPECT_EQ(*js, f.raw[1]);
  EXPECT_EQ(mime_type("/assets/app-1.js"), "text/javascript");
  EXPECT_EQ(mime_type("/x.wasm"), "application/wasm");
  // A damaged entry is an error, not garbage.
  Asset broken = *find_asset(f.front, "/assets/app-1.js");
  // The entry now claims one byte more than was recorded for it, and decompress must notice the
  // disagreement.
  broken.served += 1;
  EXPECT_FALSE(decompress(broken).ok());
}

TEST(Csp, FreshNoncesInHeaderAndElement) {
  Fixture f({{"/index.html", "<style nonce=\"__TARN_STYLE_NONCE__\"></style>"}, {"/a.js", "x"}});
  AppContext ctx;
  ctx.front = &f.front;
  ctx.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  // Both addresses lead to the same document, the second despite its fragment, so the two answers
  // should differ only by nonce.
  Served one = serve(ctx, "/"), two = serve(ctx, "/index.html#capture");
  std::regex element("nonce=\"([0-9]+)\"");
  // The matches hold iterators into one.body and two.body, so both bodies must stay alive and
  // unmodified while m1 and m2 are read.
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(one.body, m1, element));
  ASSERT_TRUE(std::regex_search(two.body, m2, element));
  EXPECT_NE(m1[1].str(), m2[1].str());
  // The nonce goes after the sources style-src already has, and img-src passes through unchanged.
  // script-src is missing from the configured policy, so it is added at the end; it gets hashes
  // but no nonce, as this document has no script placeholder.
  EXPECT_EQ(one.csp, "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-" + m1[1].str() +
                         "'; img-src 'self' data:; script-src 'self' 'sha256-A' 'sha256-B'");
  EXPECT_NE(two.csp.find("'nonce-" + m2[1].str() + "'"), std::string::npos);
  // Only documents carry the policy.
  EXPECT_TRUE(serve(ctx, "/a.js").csp.empty());
}

TEST(Csp, CreatesDirectivesWithSelfFirst) {
  std::string doc = "<script nonce=\"__TARN_SCRIPT_NONCE__\"></script><style nonce=\"__TARN_STYLE_NONCE__\">";
  // build_csp also rewrites doc in place, which is why the placeholders are gone afterwards. Here
  // script-src exists without 'self' and style-src doesn't exist at all.
  std::string csp = build_csp("default-src 'none'; script-src https://x", doc, {});
  EXPECT_EQ(doc.find("__TARN"), std::string::npos);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the random
  // nonce after it is left out.
  EXPECT_EQ(csp.rfind("default-src 'none'; script-src 'self' https://x 'nonce-", 0), 0u) << csp;
  EXPECT_NE(csp.find("; style-src 'self' 'nonce-"), std::string::npos) << csp;
  // With no placeholder and no hashes there is nothing to add, so the policy must come back
  // unchanged.
  std::string plain = "<p>";
  EXPECT_EQ(build_csp("default-src 'self'", plain, {}), "default-src 'self'");
}

TEST(Capability, GrantsOnlyTheTableToTheFiveWindows) {
  auto cap = Capability::parse(capability_json);
  ASSERT_TRUE(cap.ok()) << cap.error();
  // The exact count makes an added or dropped grant fail here even when no row below covers it.
  EXPECT_EQ(cap->size(), 124u);
  // The refused rows cover operations withheld from main, labels without any grant, and finally a
  // granted pair that is refused only because the caller isn't local.
  struct {
    std::string label, op;
    bool local, allowed;
  } cases[] = {
      {"main", "window.show", true, true},        {"main", "window.setSize", true, true},
      {"main", "window.focus", true, true},       {"main", "dialog.open", true, true},
      {"main", "process.restart", true, true},    {"capture", "webview.setZoom", true, true},
      {"capture", "event.listen", true, true},    {"toasts", "app.version", true, true},
      {"main", "window.create", true, false},     {"main", "window.hide", true, false},
      {"main", "dialog.save", true, false},       {"main", "process.exit", true, false},
      {"main", "dialog.message", true, false},    {"chats", "window.show", true, false},
      {"chats-12", "app.version", true, false},   {"main", "window.show", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.op);
    EXPECT_EQ(cap->allows(c.label, permission_of(c.op), c.local), c.allowed);
  }
}

TEST(Config, TheBuiltInContext) {
  auto ctx = build_app_context(embedded(), config_json, capability_json);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->version, TARN_VERSION);
  EXPECT_EQ(ctx->identifier, "app.tarn.desktop");
  // Stops the test before windows[0] is read from an empty list.
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.dark);
  // The built front end: the document and its scripts, each hashed.
  const Asset* doc = find_asset(embedded(), "/");
  ASSERT_NE(doc, nullptr);
  auto html = decompress(*doc);
  ASSERT_TRUE(html.ok());
  // The stored document must still carry the placeholder, because a fresh nonce is put in its
  // place for each serving.
  EXPECT_NE(html->find(std::string(style_nonce_placeholder)), std::string::npos);
  EXPECT_EQ(embedded().document_hashes.at("/index.html").size(), 1u);
  EXPECT_FALSE(embedded().script_hashes.empty());
  // A SHA-256 digest is 32 bytes, or 44 characters in base64; with the 7 of "sha256-" and two
  // single quotes that makes 53.
  for (const auto& h : embedded().script_hashes) EXPECT_EQ(h.size(), 53u) << h;
}

}  // namespace
}  // namespace tarn::context
