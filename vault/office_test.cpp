/*
 * Checks scan_part on XML literals and office_text on real ZIP archives. The archive tests
 * describe their archives as maps, have a Python child process write them into a temporary folder,
 * read the bytes back, and pass them to office_text under a file name picked separately from the
 * archive. An archive has to be written before its bytes are read. The damage tests start from an
 * archive that reads correctly and alter its bytes in memory.
 */
#include "vault/office.h"

#include <gtest/gtest.h>

#include <map>

#include "app/disk.h"
#include "app/json.h"
#include "platform/process.h"
#include "testing/fixture.h"

namespace tarn::office {
namespace {

// Each row pins one rule of the scanner. In the table row a paragraph end inside a cell gives a
// space, the cell end a tab and the row end a line feed, hence "a \tb \t\n". In the empty
// paragraphs row six paragraph ends follow x, and the six line feeds are cut to two; the
// self-closing w:p adds none.
TEST(ScanPart, KeepsOnlyTextRunsWithTheirBreaks) {
  // In the references row &#x+4a; is hexadecimal 4A, the letter J, because one plus sign is
  // allowed. A capital X, a surrogate, a number past 0x10FFFF and an unknown name are copied
  // through unchanged, and the last ampersand has no semicolon after it, so the rest is copied as
  // it stands. In the cell flag row the first closing w:tc clears the flag although two were
  // opened, so the paragraph ends in a line feed.
  struct {
    std::string name, xml, want;
  } cases[] = {
      {"table row", "<w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:t>b</w:t></w:p></w:tc></w:tr>",
       "a \tb \t\n"},
      {"empty paragraphs", "<w:p><w:t>x</w:t></w:p><w:p></w:p><w:p></w:p><w:p></w:p><w:p></w:p><w:p></w:p>"
                           "<w:p/><w:p><w:t>y</w:t></w:p>",
       "x\n\ny\n"},
      {"references", "<w:t>&#65;&#x41;&#+65;&#x+4a;&#X41;&#xD800;&#x110000;&nbsp;&#;AT&T</w:t>",
       "AAAJ&#X41;&#xD800;&#x110000;&nbsp;&#;AT&T"},
      {"named references", "<w:t>&amp;lt; &lt;&gt;&quot;&apos; &#x1F600;</w:t>", "&lt; <>\"' \xF0\x9F\x98\x80"},
      {"spaces kept", "<w:t xml:space=\"preserve\">  two  spaces </w:t>", "  two  spaces "},
      {"empty w:t keeps off", "<w:t/>after<w:t>in</w:t>out", "in"},
      {"other elements skipped", "<w:instrText>X</w:instrText><w:delText>Y</w:delText><w:t>Z</w:t>", "Z"},
      {"tab stops count", "<w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:t>a</w:t><w:tab/>", "\ta\t"},
      {"breaks", "<w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t></w:br>", "a\nb\nc"},
      {"gt in an attribute", "<w:t a=\">\">x</w:t>", "\">x"},
      {"text after the last tag", "<w:t>abc", ""},
      {"names are exact", "<W:t>x</W:t><t>y</t><w:tx>z</w:tx>", ""},
      {"white space after the name", "<w:t\txml:space=\"preserve\" >x</w:t >", "x"},
      {"white space before the name", "< w:t>x</w:t>", ""},
      {"slides", "<a:p><a:r><a:t>one</a:t></a:r><a:br/><a:r><a:t>two</a:t></a:r></a:p><a:p/>", "one\ntwo\n"},
      {"cell flag is not a depth", "<w:tc><w:tc></w:tc><w:p><w:t>a</w:t></w:p>", "\ta\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_part(c.xml), c.want);
  }
}

// Archives written by Python's zipfile, an independent writer.
class Archives : public ::testing::Test {
 protected:
  // The content is raw bytes and need not be UTF-8. The method is deflate, store or bzip2; a "64"
  // at its end is removed by the script and asks for ZIP64 size fields, so "deflate64" is still
  // ordinary deflate.
  struct Entry {
    std::string name, content, method = "deflate";
  };

  // Writes each archive once; answers their bytes by key.
  void write(const std::map<std::string, std::vector<Entry>>& archives) {
    // The archives travel to the script as JSON on standard input. Contents go as hex because a
    // JSON string cannot carry bytes such as 0xE9 or 0xFF on their own.
    Json spec = Json::array();
    for (const auto& [key, entries] : archives) {
      Json list = Json::array();
      for (const auto& e : entries) {
        std::string hex;
        // The loop variable must be unsigned: 0xE9 gives the digits 14 and 9, "e9", while a
        // negative char would index before the table.
        for (unsigned char ch : e.content) {
          static const char* digits = "0123456789abcdef";
          hex += digits[ch >> 4];
          hex += digits[ch & 15];
        }
        list.push_back({{"name", e.name}, {"hex", hex}, {"method", e.method}});
      }
      // The map key doubles as the file name in the temporary folder, which is how bytes() finds
      // the archive again.
      spec.push_back({{"out", (dir_ / key).string()}, {"entries", list}});
    }
    process::Spec p;
    p.argv = {"python3", "-c", R"(
import json, sys, zipfile
methods = {"deflate": zipfile.ZIP_DEFLATED, "store": zipfile.ZIP_STORED, "bzip2": zipfile.ZIP_BZIP2}
for a in json.load(sys.stdin):
    with zipfile.ZipFile(a["out"], "w") as z:
        for e in a["entries"]:
            m = e["method"]
            info = zipfile.ZipInfo(e["name"])
            info.compress_type = methods[m.replace("64", "")]
            with z.open(info, "w", force_zip64=m.endswith("64")) as f:
                f.write(bytes.fromhex(e["hex"]))
)"};
    auto r = process::run(p, {.input = json::compact(spec), .limit = std::chrono::seconds(60)});
    ASSERT_TRUE(r.ok()) << r.error();
    // A script that raised an error exits with a failure, and its traceback is shown as the
    // message.
    ASSERT_TRUE(r->exit.success()) << r->err;
  }

  // A file that cannot be read comes back as an empty string.
  std::string bytes(const std::string& key) {
    auto b = disk::read_file(dir_ / key);
    return b.ok() ? *b : std::string();
  }

  static std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document><w:body>" + body + "</w:body></w:document>";
  }
  // The single paragraph makes scan_part return the text and one line feed.
  static std::string slide(const std::string& text) {
    return "<p:sld><p:cSld><p:spTree><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:spTree></p:cSld></p:sld>";
  }

  // GoogleTest builds a new fixture object for each test, so two tests can use the same key
  // without meeting each other's files.
  fixture::TempDir dir_;
};

// Stands in for an empty optional, so that one string column can hold both texts and refusals.
constexpr const char* kNothing = "<nothing>";

TEST_F(Archives, DocumentsAndPresentations) {
  const std::string para = "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:p><w:r><w:t>world</w:t></w:r></w:p>";
  // In "numbers" the two slides numbered 3 keep their archive order, the bzip2 slide is left out
  // when the list is made, slide1.xml.xml counts as 1 because the ending is stripped repeatedly,
  // and slideX sorts last. In "order" 10 follows 2 because numbers are compared, not strings.
  write({
      {"doc", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc(para)}}},
      {"doc64", {{"word/document.xml", doc(para), "deflate64"}}},
      {"stored", {{"word/document.xml", doc(para), "store"}}},
      {"bzip2", {{"word/document.xml", doc(para), "bzip2"}}},
      {"wrongcase", {{"Word/Document.xml", doc(para)}}},
      {"blank", {{"word/document.xml", doc("<w:p><w:r><w:t> \n\t</w:t></w:r></w:p>")}}},
      {"latin1", {{"word/document.xml", doc("<w:p><w:t>caf\xe9</w:t></w:p>")}}},
      {"order",
       {{"ppt/slides/slide10.xml", slide("ten")},
        {"ppt/slides/slide2.xml", slide("two")},
        {"ppt/slides/slide1.xml", slide("one")},
        {"ppt/slides/_rels/slide1.xml.rels", "<r/>"},
        {"ppt/slideLayouts/slideLayout1.xml", slide("layout")}}},
      {"numbers",
       {{"ppt/slides/slideX.xml", slide("unnumbered")},
        {"ppt/slides/slide+3.xml", slide("three")},
        {"ppt/slides/slide3.xml", slide("three again")},
        {"ppt/slides/slide4.xml", slide("skipped"), "bzip2"},
        {"ppt/slides/slide1.xml.xml", slide("one")}}},
      {"one", {{"ppt/slides/slide7.xml", slide("only")}}},
      {"none", {{"ppt/presentation.xml", slide("not a slide")}}},
      {"empty slides", {{"ppt/slides/slide1.xml", "<p:sld/>"}, {"ppt/slides/slide2.xml", "<p:sld/>"}}},
      {"bad slide", {{"ppt/slides/slide1.xml", slide("fine")}, {"ppt/slides/slide2.xml", slide("\xff")}}},
  });
  // Headings count positions in the sorted list, not the numbers in entry names, so slide10.xml is
  // headed 3.
  const std::string sep = "\n\n\u2014 slide ";
  // The headings alone make "empty slides" a non-empty text, while a lone slide gets no heading.
  // ".docx" is just long enough at five characters, and "docx" is refused. In "bad slide" the
  // second part opens but is not UTF-8, which refuses the whole deck instead of skipping that
  // slide.
  struct {
    std::string name, key, want;
  } cases[] = {
      {"Report.DOCX", "doc", "Hello\nworld"},
      {"/some/folder/r.docx", "doc64", "Hello\nworld"},
      {".docx", "stored", "Hello\nworld"},
      {"r.docx", "bzip2", kNothing},
      {"r.docx", "wrongcase", kNothing},
      {"r.docx", "blank", kNothing},
      {"r.docx", "latin1", kNothing},
      {"r.doc", "doc", kNothing},
      {"r.xlsx", "doc", kNothing},
      {"docx", "doc", kNothing},
      {"r.pptx", "doc", kNothing},
      // Each slide's paragraph ends in a line feed; separators are never cut.
      {"deck.pptx", "order", "\u2014 slide 1 \u2014\n\none\n" + sep + "2 \u2014\n\ntwo\n" + sep + "3 \u2014\n\nten"},
      {"deck.PPTX", "numbers",
       "\u2014 slide 1 \u2014\n\none\n" + sep + "2 \u2014\n\nthree\n" + sep + "3 \u2014\n\nthree again\n" + sep +
           "4 \u2014\n\nunnumbered"},
      {"deck.pptx", "one", "only"},
      {"deck.pptx", "none", kNothing},
      {"deck.pptx", "empty slides", "\u2014 slide 1 \u2014\n\n\n\n\u2014 slide 2 \u2014"},
      {"deck.pptx", "bad slide", kNothing},
      {"deck.docx", "order", kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.key);
    auto got = office_text(c.name, bytes(c.key));
    EXPECT_EQ(got.value_or(kNothing), c.want);
  }
}

TEST_F(Archives, DamagedArchivesGiveNothing) {
  const std::string marker = "<w:p><w:t>MARKER text</w:t></w:p>";
  // The filler alone is kPartCap bytes, so the surrounding tags push the part over the limit.
  write({
      {"stored", {{"word/document.xml", doc(marker), "store"}}},
      // Inflates past the cap of one part from a small archive.
      {"bomb", {{"word/document.xml", doc("<w:t>" + std::string(kPartCap, 'a') + "</w:t>")}}},
  });
  std::string good = bytes("stored");
  // Shows that the undamaged bytes are readable, so the refusals below come from the damage.
  ASSERT_EQ(office_text("a.docx", good).value_or(kNothing), "MARKER text");
  // Deflate shrinks a run of one letter about a thousandfold, so 64 MiB becomes well under the
  // 671,088 bytes allowed here.
  EXPECT_LT(bytes("bomb").size(), kPartCap / 100);
  EXPECT_EQ(office_text("a.docx", bytes("bomb")).value_or(kNothing), kNothing);

  // A stored entry's bytes stand in the archive as they are: change one, and
  // the CRC-32 no longer matches.
  std::string corrupt = good;
  // The length and the XML stay valid, so only the checksum can tell the difference.
  corrupt[corrupt.find("MARKER")] = 'N';
  // The ZIP end record is at least 22 bytes long, so losing 10 bytes breaks it and the directory
  // cannot be found.
  std::string cut = good.substr(0, good.size() - 10);
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"crc", corrupt}, {"cut", cut}, {"empty", ""}, {"text", "PK not really a zip"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(office_text("a.docx", data).value_or(kNothing), kNothing);
  }
}

}  // namespace
}  // namespace tarn::office
