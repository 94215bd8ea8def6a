/*
 * Checks the carry against real temporary folders and a real ledger, from the table scan up to the
 * undo after a failed copy. The tests build a source and a target department, run page_carry, and
 * compare the answer, the error text and the target's full listing. Comparing listings also
 * catches files that should not have appeared. The refusal tests rely on exact messages, so a
 * changed wording in page_carry must be changed here too.
 */
#include "vault/carry.h"

#include <gtest/gtest.h>

#include <set>

#include "app/disk.h"
#include "ledger/ledger.h"
#include "testing/files.h"
#include "testing/fixture.h"

namespace tarn::carry {
namespace {

using fixture::put;
using fixture::read;
using fixture::listing;

// Source and target differ in both folder and department. The member d must stay first: members
// are initialised in order of declaration, and the paths after it are built from it.
struct Vault {
  fixture::TempDir d;
  std::string from = (d / "a").string(), to = (d / "b").string();
  fs::path src = d / "a/shop", dst = d / "b/sales";
  Result<Json> carry(const std::string& id = "main") { return page_carry(from, "shop", id, to, "sales"); }
};

TEST(PageTables, NamesFromCallsAndTableFiles) {
  fixture::TempDir d;
  // Each case pins one rule of the scan. In c.tsx, "1x" starts with a digit and the last name is
  // empty, so x_1 alone remains. In h.js one byte that is not UTF-8 discards the whole file, even
  // though the call before it is well formed.
  struct { const char* name; const char* text; std::vector<std::string> want; } cases[] = {
      {"a.js", "tarn.rows(\"orders\"); tarn.add('orders', x); tarn.edit(`Orders`); tarn.drop(`stock`)",
       {"orders", "stock"}},
      // Every rows call first, then every add call, and so on.
      {"b.HTML", "tarn.add('b') tarn.rows('a') tarn.rows( 'c') tarn.rows(name) tarn.drop(\"d", {"a", "b"}},
      {"c.tsx", "tarn.rows(\"x_1\")tarn.rows(\"1x\")tarn.rows(\"\")", {"x_1"}},
      {"d.table", R"({"table":"stock","title":"S"})", {"stock"}},
      {"e.table", R"({"table":"Stock"})", {}},
      {"f.table", "[1]", {}},
      {"g.md", "tarn.rows('orders')", {}},
      {"rows", "tarn.rows('orders')", {}},
      {"h.js", "tarn.rows('orders')\xff", {}},
  };
  for (const auto& c : cases) {
    // The cases share one check, so the trace is what tells which file name failed.
    SCOPED_TRACE(c.name);
    put(d / c.name, c.text);
    EXPECT_EQ(page_tables(d / c.name), c.want);
  }
  // A file that is not there reads as one without tables, not as an error.
  EXPECT_TRUE(page_tables(d / "none.js").empty());
  // The longest allowed name and the first one too long.
  EXPECT_TRUE(valid_table_name(std::string(40, 'a')));
  EXPECT_FALSE(valid_table_name(std::string(41, 'a')));
}

TEST(PageCarry, CarriesFilesStateAndRows) {
  Vault v;
  put(v.src / "pages/main.html",
      R"(<img src="Logo.png"><img src="same.png"><img src="sub/pic.png"><script src="main.js"></script>)"
      R"(<script>tarn.rows("orders"); tarn.add('stock', {})</script>)");
  // Names orders a second time, after the HTML; the table must still be carried once.
  put(v.src / "pages/main.js", "tarn.rows('orders')");
  put(v.src / "pages/main.src/app.ts", "ts");
  // The capital letter shows that a reference finds its file through the lower-cased form.
  put(v.src / "pages/Logo.png", "logo");
  put(v.src / "pages/same.png", "same");
  // Referenced by the page, but the search for neighbours lists pages/ itself and not its
  // sub-folders, so this one stays behind.
  put(v.src / "pages/sub/pic.png", "pic");
  put(v.src / "pages/unused.png", "u");
  // Nothing in the page refers to helper.js or unused.png, so both must be missing from the
  // target.
  put(v.src / "pages/helper.js", "h");
  put(v.src / ".tarn/pages/main.7.html", "old");
  put(v.src / ".tarn/state/main.json", "{\"n\":1}");
  // The same bytes as in the source: no conflict, and no entry in the answer's files.
  put(v.dst / "pages/same.png", "same");
  put(v.dst / ".tarn/pages/main.8.html", "theirs");  // another stamp does not collide

  // What the page's folder links to outside is never read or copied.
  put(v.d / "secret/key", "secret");
  fs::create_symlink(v.d / "secret/key", v.src / "pages/main.src/key");
  fs::create_directory_symlink(v.d / "secret", v.src / "pages/main.src/dir");
  fs::create_symlink(v.d / "secret/key", v.src / "pages/main-0123456789.png");

  ASSERT_TRUE(ledger::ledger_add(v.from, "shop", "orders", "s1", Json{{"n", 1}}).ok());
  ASSERT_TRUE(ledger::ledger_add(v.from, "shop", "orders", "s2", Json{{"n", 2}}).ok());
  ASSERT_TRUE(ledger::ledger_add(v.from, "shop", "stock", "s3", Json{{"n", 3}}).ok());
  // One row of the target's own is enough for stock to be answered as kept, while orders, absent
  // there, is carried.
  ASSERT_TRUE(ledger::ledger_add(v.to, "sales", "stock", "mine", Json{{"n", 9}}).ok());

  auto r = v.carry();
  ASSERT_TRUE(r.ok()) << r.error();
  // Compared as a set, because the order of the page's own items comes from trash::page_files; the
  // place of the state file is checked separately below.
  std::set<std::string> files((*r)["files"].begin(), (*r)["files"].end());
  EXPECT_EQ(files, (std::set<std::string>{"pages/main.html", "pages/main.js", "pages/main.src",
                                          ".tarn/pages/main.7.html", "pages/Logo.png",
                                          ".tarn/state/main.json"}));
  EXPECT_EQ((*r)["files"].back(), ".tarn/state/main.json");
  EXPECT_EQ(json::compact((*r)["rows"]), R"([["orders",2]])");
  EXPECT_EQ(json::compact((*r)["kept"]), R"(["stock"])");
  EXPECT_EQ(listing(v.dst),
            ".tarn/ .tarn/pages/ .tarn/pages/main.7.html .tarn/pages/main.8.html .tarn/state/ "
            ".tarn/state/main.json pages/ pages/Logo.png pages/main.html pages/main.js pages/main.src/ "
            "pages/main.src/app.ts pages/same.png");
  EXPECT_EQ(read(v.dst / "pages/Logo.png"), "logo");
  EXPECT_EQ(listing(v.src / "pages").find("main.html") != std::string::npos, true);  // the source keeps its page
  auto rows = ledger::ledger_read(v.to, "orders", "sales", 0);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);

  // Carried once, the page is there: the second carry stops before copying.
  auto again = v.carry();
  // An assert rather than an expect, since the next line reads the error and needs a failed
  // result.
  ASSERT_FALSE(again.ok());
  // Tests the beginning only: which of the page's files is named depends on the order of the
  // items.
  EXPECT_EQ(again.error().rfind("«main» is already a page there (pages/", 0), 0u) << again.error();
}

TEST(PageCarry, TargetStateIsKept) {
  Vault v;
  put(v.src / "pages/main.html", "<p>");
  put(v.src / ".tarn/state/main.json", "src");
  put(v.dst / ".tarn/state/main.json", "dst");
  auto r = v.carry();
  ASSERT_TRUE(r.ok()) << r.error();
  // The page calls no table, so rows and kept are empty, and the state file is missing from files
  // because the target had one.
  EXPECT_EQ(json::compact(*r), R"({"files":["pages/main.html"],"rows":[],"kept":[]})");
  EXPECT_EQ(read(v.dst / ".tarn/state/main.json"), "dst");
}

TEST(PageCarry, RefusesBeforeCopying) {
  Vault v;
  put(v.src / "pages/main.html", R"(<img src="logo.png"><img src="b.png">)");
  put(v.src / "pages/logo.png", "ours");
  put(v.src / "pages/b.png", "ours");
  // The page "only" has a source folder and a history file but no file of its own in pages/, so it
  // must be reported as not there.
  put(v.src / "pages/only.src/x");
  put(v.src / ".tarn/pages/only.1.html");
  put(v.dst / "pages/logo.png", "theirs");
  // Two conflicts at once show that they are gathered into one message, in name order, instead of
  // stopping at the first.
  put(v.dst / "pages/b.png", "theirs too");
  // A third folder where just the history collides: main.html is absent there, so the history file
  // must be what stops the carry.
  put(v.d / "c/sales/.tarn/pages/main.9.html");
  put(v.d / "c/sales/.tarn/pages/main.8.html");

  const std::string bad = "that page or department name is not allowed";
  struct { std::string from, from_room, id, to, to_room, err; } cases[] = {
      {"", "shop", "main", v.to, "sales", "no memory folder is chosen"},
      {v.from, "shop", "main", "", "sales", "no memory folder is chosen"},
      {v.from, "Shop", "main", v.to, "sales", bad},
      {v.from, "shop", "main", v.to, "sales--x", bad},
      {v.from, "shop", "../main", v.to, "sales", bad},
      {v.from, "shop", "main", v.from + "//./", "shop", "the page is already in this department"},
      {v.from, "shop", "only", v.to, "sales", "there is no «only» page in that department"},
      {v.from, "shop", "none", v.to, "sales", "there is no «none» page in that department"},
      {v.from, "shop", "main", v.to, "sales",
       "that department already has different files with these names: b.png, logo.png — rename one of them first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = page_carry(c.from, c.from_room, c.id, c.to, c.to_room);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.err);
  }
  // A history file of the same name collides as much as a page file.
  put(v.src / ".tarn/pages/main.9.html");
  auto r = page_carry(v.from, "shop", "main", (v.d / "c").string(), "sales");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "«main» is already a page there (.tarn/pages/main.9.html) — rename one of them first");
  // After all the refusals the target holds just what the test put there.
  EXPECT_EQ(listing(v.dst), "pages/ pages/b.png pages/logo.png");
  EXPECT_EQ(listing(v.d / "c/sales"), ".tarn/ .tarn/pages/ .tarn/pages/main.8.html .tarn/pages/main.9.html");
}

// The page file and its source folder are copied first, then the history file fails and both must
// go again.
TEST(PageCarry, AFailedCopyRemovesWhatWasCopiedWhole) {
  Vault v;
  put(v.src / "pages/main.html", "<p>");
  put(v.src / "pages/main.src/a.ts", "a");
  put(v.src / ".tarn/pages/main.5.html", "old");
  // The target cannot take the third item: its history folder is a file.
  put(v.dst / ".tarn/pages", "in the way");
  auto r = v.carry();
  ASSERT_FALSE(r.ok());
  // What follows the colon is the system's reason, which differs between platforms, so the
  // beginning alone is compared.
  EXPECT_EQ(r.error().rfind("cannot copy «main.5.html»: ", 0), 0u) << r.error();
  // The pages/ folder remains: it was made as a parent for a copy and is not itself a step that
  // the undo removes.
  EXPECT_EQ(listing(v.dst), ".tarn/ .tarn/pages pages/");
}

}  // namespace
}  // namespace tarn::carry
