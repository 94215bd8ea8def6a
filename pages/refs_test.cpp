/*
 * Checks extensions, HTML ranges and whole page files against tables of cases. Results are joined
 * with "|", so one string compares both the names and their order. The HTML cases turn each range
 * back into text first, and the page cases write real files into a temporary folder because
 * page_refs chooses its scanner by file name.
 */
#include "pages/refs.h"

#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/fixture.h"

namespace tarn::refs {
namespace {

// An empty list gives "", which is what the cases without references expect.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

TEST(Refs, LowerExt) {
  struct { const char* path; const char* ext; } cases[] = {
      {"a.HTML", "html"}, {"dir/a.Board", "board"}, {"notes", "html"}, {"a.", ""},
      {".hidden", "html"}, {"a.tar.GZ", "gz"}, {"d/", "html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lower_ext(c.path), c.ext);
  }
}

TEST(Refs, HtmlLoadsOnly) {
  // The "spaced.png" case covers a stray "=", blanks around the real one and a "/" between
  // attributes. The "a > b" case shows that a quoted ">" leaves the tag open.
  struct { const char* html; const char* refs; } cases[] = {
      {R"(<img src="a.png"><IMG SRC='B.png'>)", "a.png|B.png"},
      {"<img src=c.png alt=x><img src=d.png>", "c.png|d.png"},
      {R"(<img srcset="a.png 1x, b.png 2x,  ,c.png">)", "a.png|b.png|c.png"},
      {R"(<link rel=stylesheet href="s.css"><a href="page.html">x</a><area href="m.html">)", "s.css"},
      {R"(<object data="o.svg"></object><embed data="no.svg">)", "o.svg"},
      {R"(<!-- <img src="hidden.png"> --><script src="chart.js"></script>)", "chart.js"},
      {R"(<!-- never closed <img src="x.png">)", ""},
      {R"(</img src="closing.png"><!doctype src="d.png"><1 src="n.png"> < img src="sp.png">)", ""},
      {R"(<img = src = "spaced.png" / >)", "spaced.png"},
      {R"(<img src="open.png)", "open.png"},
      {R"(<img alt="a > b" src="after.png">)", "after.png"},
      {R"(<div data-src="no.png">)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    std::string_view t = c.html;
    std::vector<std::string> got;
    for (auto [s, e] : html_refs(t)) got.emplace_back(t.substr(s, e - s));
    EXPECT_EQ(joined(got), c.refs);
  }
}

TEST(Refs, NamesOfAPageFile) {
  fixture::TempDir d;
  // Raw strings keep both backslashes, so the JSON parser sees "C:\\Users" and decodes it to
  // single ones. In b.board the number 5, the bare "s", the lone drive and "a/.." all add nothing.
  // In latin1.html the single 0xff byte also discards the valid a.png before it.
  struct { const char* name; std::string body; const char* refs; } cases[] = {
      {"p.html", R"(<img src="./PIC.png"><img src="./"><img src="logo.png?v=2"><img src="a#b">)"
                 R"(<img src="sub/pic.png"><img src="..\up.png"><img src="https://x/y.png">)"
                 R"(<img src="  Ünïcode.PNG "><script src=app.js></script>)",
       "pic.png|ünïcode.png|app.js"},
      // Markdown: HTML loads first, then picture links; a title is dropped.
      {"n.md", "![a](./Shot.png \"title\") [link](doc.pdf) <img src=\"h.png\"> ![](  ) ![b](c d)",
       "h.png|shot.png|c"},
      {"notes", R"(<img src="bare.png">)", "bare.png"},
      {"b.board",
       R"({"items":[{"src":"C:\\Users\\me\\Cat.JPG","orig":"x/Orig.png"},{"src":5},"s",)"
       R"({"src":"C:\\"},{"src":"a/.."},{"orig":"dir/./Last.GIF/"}]})",
       "cat.jpg|orig.png|last.gif"},
      {"g.gallery", R"({"entries":[{"image":"pics/One.webp","src":"no.png"},{"image":""}]})", "one.webp"},
      {"t.table", R"({"table":"orders","src":"x.png"})", ""},
      {"bad.board", R"({"items":{"src":"x.png"}})", ""},
      {"latin1.html", "<img src=\"a.png\">\xff", ""},
      {"s.js", R"(<img src="x.png">)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(disk::write_atomic(d / c.name, c.body).ok());
    EXPECT_EQ(joined(page_refs(d / c.name)), c.refs);
  }
  EXPECT_TRUE(page_refs(d / "missing.html").empty());
}

}  // namespace
}  // namespace tarn::refs
