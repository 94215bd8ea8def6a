/*
 * Tests the head parsers on bytes built by hand and the previews on real pictures, films and PDFs
 * made by outside tools. box, mvhd and trak put movie files together with the fields at the
 * offsets the parser reads, so that find_box and head_facts can be checked to the byte. The Peek
 * tests turn each data URL back into bytes through described, which tells a file passed on
 * unchanged from a converted one and gives the pixel size. The last test makes the same calls
 * through the built program, with JSON in and out.
 */
#include "vault/media.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "app/disk.h"
#include "pages/pictures_testing.h"
#include "testing/fixture.h"

namespace tarn::media {
namespace {

namespace fs = std::filesystem;
using fixture::shape;
using fixture::tool;

std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string u64(uint64_t v) { return u32(uint32_t(v >> 32)) + u32(uint32_t(v)); }
// The size field counts its own eight bytes of header, so an empty box has size 8.
std::string box(const std::string& type, const std::string& content) {
  return u32(uint32_t(8 + content.size())) + type + content;
}
// A movie header: version 0 with 32-bit duration, or version 1 with 64-bit.
std::string mvhd(int version, uint32_t scale, uint64_t duration) {
  // The scale starts at byte 20 in version 1 and at byte 12 in version 0, with the duration right
  // after it. The 80 zero bytes stand for the rest of the header, which the parser does not read.
  if (version == 1)
    return box("mvhd", "\x01" + std::string(19, '\0') + u32(scale) + u64(duration) + std::string(80, '\0'));
  return box("mvhd", std::string(12, '\0') + u32(scale) + u32(uint32_t(duration)) + std::string(80, '\0'));
}
// A track whose header gives w by h (16.16 fixed point) at the version's offsets.
std::string trak(int version, uint32_t w, uint32_t h) {
  // The width gets an extra half pixel (0x8000) that has to be dropped, so a width of 0 must still
  // count as no picture. The empty mdia box gives the track a second child.
  std::string head = version == 1 ? "\x01" + std::string(87, '\0') : std::string(76, '\0');
  return box("trak", box("tkhd", head + u32(w << 16 | 0x8000) + u32(h << 16)) + box("mdia", ""));
}
// Comes before moov in the samples, so the walk has to step over a box first.
const std::string kFtyp = box("ftyp", "isom" + u32(0x200) + "isomiso2mp41");

std::string shown(const Facts& f) { return json::compact(facts_json(f)); }
// Cuts the seconds to five characters, "2.500000" to "2.500", so these samples must stay below ten
// seconds.
std::string head_of(const std::string& head) {
  Facts f;
  head_facts(head, f);
  return std::to_string(f.secs).substr(0, 5) + " " + std::to_string(f.w) + "x" + std::to_string(f.h);
}

TEST(FindBox, WalksSiblingBoxes) {
  // free takes bytes 0 to 12 and moov 12 to 23, so their contents are 8 to 12 and 20 to 23.
  const std::string two = box("free", "abcd") + box("moov", "xyz");
  // Size 1 announces the 64-bit size of 20: a 16-byte header and four bytes of content. The box
  // `next` then starts at 20 and is empty, which gives the range 28 to 28.
  const std::string large = u32(1) + "moov" + u64(20) + "abcd" + box("next", "");
  // An end of 21 cuts moov's content to one byte, while 19 does not even hold its header, which
  // ends at 20. In the case without wrap the walk reaches UINT64_MAX, where a plain addition of 8
  // would give 7 and carry on inside the head.
  struct {
    std::string name, head;
    uint64_t start, end;
    std::string type;
    std::optional<std::pair<uint64_t, uint64_t>> want;
  } cases[] = {
      {"second box", two, 0, two.size(), "moov", {{20, 23}}},
      {"first box", two, 0, two.size(), "free", {{8, 12}}},
      {"absent", two, 0, two.size(), "trak", std::nullopt},
      {"end caps the range", two, 0, 21, "moov", {{20, 21}}},
      {"end before the header", two, 0, 19, "moov", std::nullopt},
      {"64-bit size", large, 0, large.size(), "moov", {{16, 20}}},
      {"after a 64-bit box", large, 0, large.size(), "next", {{28, 28}}},
      {"64-bit size beyond the head", u32(1) + "moov" + "1234", 0, 100, "moov", std::nullopt},
      {"size 0 runs to end", u32(0) + "mdat" + "abc", 0, 11, "mdat", {{8, 11}}},
      {"size below its header", u32(7) + "free" + box("moov", ""), 0, 100, "moov", std::nullopt},
      {"no wrap past 64 bits", u32(1) + "free" + u64(UINT64_MAX) + box("moov", ""), 0, UINT64_MAX, "moov",
       std::nullopt},
      {"start past the head", two, 100, 200, "moov", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = find_box(c.head, c.start, c.end, c.type);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r) {
      EXPECT_EQ(std::make_pair(r->start, r->end), *c.want);
    }
  }
}

TEST(HeadFacts, MoviesAndPictures) {
  // Width and height end at byte 24, but the parser asks for at least 25 bytes; the case cut to 24
  // holds it to that.
  std::string png = "\x89PNG\r\n\x1a\n" + u32(13) + "IHDR" + u32(640) + u32(480) + std::string(5, '\0');
  // A progressive frame header: length 0x11, precision 8, height 0x012C = 300, then width 0x0258 =
  // 600. Strings holding zero bytes are given an explicit length, as a plain literal would end at
  // the first zero.
  std::string sof = "\xff\xc2" + std::string("\x00\x11\x08", 3) + "\x01\x2c" + "\x02\x58" + std::string(10, '\0');
  // C4 lies among the frame markers but holds tables, so its "abcd" must not be read as a size.
  std::string dht = "\xff\xc4" + std::string("\x00\x06", 2) + "abcd";
  std::string app0 = "\xff\xe0" + std::string("\x00\x10", 2) + std::string(14, 'j');
  // A well-formed frame of 0 by 0, which the search must pass over to reach the real one behind
  // it.
  std::string zero_frame = "\xff\xc0" + std::string("\x00\x11\x08\x00\x00\x00\x00", 7) + std::string(10, '\0');
  // A zero timescale drops the track's size too, since the header is refused before any track is
  // read. The three zero bytes between tables and frame are skipped one at a time. The cut JPEG
  // ends inside the frame header, before the width is complete.
  struct {
    std::string name, head, want;
  } cases[] = {
      {"audio then video", kFtyp + box("moov", mvhd(0, 1000, 2500) + trak(0, 0, 0) + trak(0, 1920, 1080)),
       "2.500 1920x1080"},
      {"version 1 headers", kFtyp + box("moov", mvhd(1, 600, 4200) + trak(1, 1280, 720)), "7.000 1280x720"},
      {"no video track", kFtyp + box("moov", mvhd(0, 10, 5) + trak(0, 0, 0)), "0.500 0x0"},
      {"zero timescale", box("moov", mvhd(0, 0, 5) + trak(0, 10, 10)), "0.000 0x0"},
      {"no movie box", kFtyp + box("mdat", "x"), "0.000 0x0"},
      {"png", png, "0.000 640x480"},
      {"png of 24 bytes", png.substr(0, 24), "0.000 0x0"},
      {"progressive jpeg", "\xff\xd8" + app0 + sof, "0.000 600x300"},
      {"tables before the frame", "\xff\xd8" + dht + std::string(3, '\x00') + sof.substr(0, 2) + sof.substr(2),
       "0.000 600x300"},
      {"frame of zero size, then a real one", "\xff\xd8" + zero_frame + sof, "0.000 600x300"},
      {"segment length below 2", "\xff\xd8\xff\xe0" + std::string("\x00\x01", 2) + sof, "0.000 0x0"},
      {"jpeg cut before the frame", "\xff\xd8" + app0 + sof.substr(0, 8), "0.000 0x0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(head_of(c.head), c.want);
  }
}

TEST(FileFacts, FilesFoldersAndMissingPaths) {
  fixture::TempDir dir;
  const std::string movie = kFtyp + box("moov", mvhd(0, 1000, 1500) + trak(0, 320, 240));
  ASSERT_TRUE(disk::write_atomic(dir / "clip.mp4", movie).ok());
  // The movie box after the head: only the length is known.
  std::string late = kFtyp + box("mdat", std::string(kHeadBytes, 'x')) + box("moov", mvhd(0, 1000, 1500));
  ASSERT_TRUE(disk::write_atomic(dir / "late.mp4", late).ok());
  fs::create_directories(dir / "many");
  // More than kMostItems, so the count must stop at 10000.
  for (int i = 0; i < 12000; ++i) std::ofstream(dir / "many" / std::to_string(i));
  fs::create_directories(dir / "few" / "sub");
  std::ofstream(dir / "few" / "a");
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");

  // Folders report 0 bytes and count only direct entries: `few` holds `a` and `sub`. The link
  // shows the facts of its target.
  struct {
    std::string name, want;
  } cases[] = {
      {"clip.mp4", R"({"bytes":)" + std::to_string(movie.size()) + R"(,"secs":1.5,"w":320,"h":240,"dir":false,"items":0})"},
      {"link.mp4", R"({"bytes":)" + std::to_string(movie.size()) + R"(,"secs":1.5,"w":320,"h":240,"dir":false,"items":0})"},
      {"late.mp4", R"({"bytes":)" + std::to_string(late.size()) + R"(,"secs":0.0,"w":0,"h":0,"dir":false,"items":0})"},
      {"many", R"({"bytes":0,"secs":0.0,"w":0,"h":0,"dir":true,"items":10000})"},
      {"few", R"({"bytes":0,"secs":0.0,"w":0,"h":0,"dir":true,"items":2})"},
      {"missing", R"({"bytes":0,"secs":0.0,"w":0,"h":0,"dir":false,"items":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(file_facts(dir / c.name)), c.want);
  }
}

// EVP_DecodeBlock counts padding as decoded bytes, so "TQ==" gives 3. Taking off the two "="
// leaves the one real byte.
std::string decode64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return "";
  size_t pad = text.size() - text.find_last_not_of('=') - 1;
  out.resize(size_t(n) - pad);
  return out;
}

// "TYPE W H" of a preview, "RAW TYPE" when it is the file's own bytes, or "null".
std::string described(const std::optional<std::string>& url, const std::string& original = "") {
  if (!url) return "null";
  size_t comma = url->find(";base64,");
  if (url->rfind("data:", 0) != 0 || comma == std::string::npos) return "not a data URL";
  // Skips the 5 characters of "data:" and the 8 of ";base64,"; despite its name, `comma` is where
  // the latter begins.
  std::string type = url->substr(5, comma - 5), bytes = decode64(url->substr(comma + 8));
  if (!original.empty() && bytes == original) return "RAW " + type;
  return type + " " + shape(bytes);
}

// Noise does not compress, so a picture's size in bytes follows its area.
std::string noise(const fs::path& file, int w, int h) {
  return tool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:", "+noise", "Random",
               "-quality", "100", file.string()});
}

// Gives each test a temporary folder of its own. bytes answers "" for a file that cannot be read,
// and described then skips the comparison with the original.
class Peek : public ::testing::Test {
 protected:
  std::string bytes(const std::string& name) {
    auto b = disk::read_file(dir_ / name);
    return b.ok() ? *b : "";
  }
  fixture::TempDir dir_;
};

TEST_F(Peek, Pictures) {
  ASSERT_EQ(noise(dir_ / "small.png", 120, 120), "");
  ASSERT_EQ(noise(dir_ / "mid.png", 300, 250), "");
  ASSERT_EQ(noise(dir_ / "big.jpg", 2000, 1500), "");
  // A GIF has at most 256 colors, about one byte for each pixel of noise, so it takes 4.4 million
  // pixels to pass kRawLimit.
  ASSERT_EQ(tool({"convert", "-size", "2200x2000", "xc:", "+noise", "Random", "-colors", "256",
                  (dir_ / "big.gif").string()}),
            "");
  // The comment alone is kRawLimit bytes long, so the tags around it push the file over the limit.
  ASSERT_TRUE(disk::write_atomic(dir_ / "big.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><!--" +
                                                       std::string(kRawLimit, ' ') + "--></svg>")
                  .ok());
  ASSERT_EQ(fixture::halves(dir_ / "photo.src.png", 400, 200), "");
  // Unlike the other tool calls, this one may print something; only an answer that begins with
  // FAILED is a failure.
  ASSERT_EQ(tool({"heif-enc", "-q", "60", (dir_ / "photo.src.png").string(), "-o", (dir_ / "photo.heic").string()})
                .rfind("FAILED", 0),
            std::string::npos);
  {
    // Seeking and writing one byte gives a length of 60,000,000, above kDecodeLimit, without
    // writing out the content.
    std::ofstream huge(dir_ / "huge.HEIC");
    huge.seekp(60'000'000 - 1) << 'x';
  }
  // These checks guard the samples: if a tool wrote files of another size, the cases below would
  // pass or fail on a different branch than the one they are meant for.
  ASSERT_GT(bytes("small.png").size(), 40'000u);
  ASSERT_LT(bytes("small.png").size(), kSmallPicture);
  ASSERT_GT(bytes("mid.png").size(), kSmallPicture);
  ASSERT_GT(bytes("big.jpg").size(), kRawLimit);
  ASSERT_GT(bytes("big.gif").size(), kRawLimit);

  // For mid.png a side of 5000 is lowered to 960 and one of 10 or 0 raised to 64; 300 by 250 at 64
  // gives 53. Pictures are only ever scaled down, so the HEIC stays at 400 by 200 under a bound of
  // 1600.
  struct {
    std::string name;
    std::optional<uint32_t> side;
    std::string want;
  } cases[] = {
      {"small.png", 300, "RAW image/png"},
      {"small.png", std::nullopt, "RAW image/png"},
      {"mid.png", 5000, "image/jpeg 300 250"},  // bound 960: not enlarged
      {"mid.png", 100, "image/jpeg 100 83"},
      {"mid.png", 10, "image/jpeg 64 53"},
      {"mid.png", 0, "image/jpeg 64 53"},
      {"mid.png", std::nullopt, "RAW image/png"},
      {"big.jpg", std::nullopt, "image/jpeg 1600 1200"},
      {"big.jpg", 500, "image/jpeg 500 375"},
      {"big.gif", std::nullopt, "image/jpeg 1600 1455"},
      {"big.gif", 500, "image/jpeg 1600 1455"},  // a side never applies to a GIF
      {"big.svg", std::nullopt, "null"},
      {"photo.heic", std::nullopt, "image/jpeg 400 200"},
      {"photo.heic", 100, "image/jpeg 100 50"},
      {"huge.HEIC", std::nullopt, "null"},
      {"missing.png", std::nullopt, "null"},
      {"missing.heic", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.side ? std::to_string(*c.side) : "-"));
    EXPECT_EQ(described(file_peek(dir_ / c.name, c.side), bytes(c.name)), c.want);
  }
  // The name has a picture's extension, but a folder is no regular file and so has no preview.
  fs::create_directories(dir_ / "folder.png");
  EXPECT_EQ(described(file_peek(dir_ / "folder.png", std::nullopt)), "null");
}

TEST_F(Peek, OtherFilesGetTheDesktopsThumbnail) {
  // Sends the search for cached thumbnails into the test's own folder, so that the user's real
  // cache cannot change the results.
  fixture::ScopedEnv env("XDG_CACHE_HOME", (dir_ / "cache").string());
  ASSERT_TRUE(disk::write_atomic(dir_ / "report.PDF", fixture::tiny_pdf(200, 100)).ok());
  ASSERT_TRUE(disk::write_atomic(dir_ / "tall.pdf", fixture::tiny_pdf(100, 300)).ok());
  ASSERT_TRUE(disk::write_atomic(dir_ / "broken.pdf", "%PDF-1.4 no pages").ok());
  ASSERT_TRUE(disk::write_atomic(dir_ / "notes.txt", "hello").ok());
  ASSERT_TRUE(disk::write_atomic(dir_ / "broken.mp4", kFtyp + box("mdat", "no frames here")).ok());
  ASSERT_EQ(tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5", "-t", "1",
                  "-pix_fmt", "yuv420p", (dir_ / "clip.mp4").string()}),
            "");
  // A document the file manager has already drawn.
  ASSERT_TRUE(disk::write_atomic(dir_ / "drawn.odt", "PK whatever").ok());
  // The file and its cache entry get the same time. Under the freedesktop thumbnail standard an
  // entry is stale when its recorded time differs from the file's.
  struct utimbuf times{1700000000, 1700000000};
  ASSERT_EQ(::utime((dir_ / "drawn.odt").c_str(), &times), 0);
  ASSERT_EQ(fixture::thumbnail_cache(dir_ / "cache", "large", "file://" + (dir_ / "drawn.odt").string(), 1700000000), "");

  // The side is ignored here: report.PDF is the same with 100 as without. PDF pages and video
  // frames are enlarged to a longer side of 480, while the cached thumbnail stays at 256 by 128.
  struct {
    std::string name;
    std::optional<uint32_t> side;
    std::string want;
  } cases[] = {
      {"report.PDF", std::nullopt, "image/png 480 240"},
      {"report.PDF", 100, "image/png 480 240"},
      {"tall.pdf", std::nullopt, "image/png 160 480"},
      {"broken.pdf", std::nullopt, "null"},
      {"clip.mp4", 64, "image/jpeg 480 360"},
      {"broken.mp4", std::nullopt, "null"},
      {"drawn.odt", std::nullopt, "image/jpeg 256 128"},
      {"notes.txt", std::nullopt, "null"},
      {"missing.pdf", std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described(file_peek(dir_ / c.name, c.side)), c.want);
  }
}

// The program's own command line, as a reviewer runs it.
TEST_F(Peek, ThroughTheCommandLine) {
  ASSERT_EQ(noise(dir_ / "large.png", 1400, 1100), "");
  // Has to exceed kRawLimit, or the call without a side would return the PNG unchanged and not a
  // JPEG.
  ASSERT_GT(bytes("large.png").size(), kRawLimit);
  auto invoke = [&](const std::string& command, const Json& args) {
    process::Spec spec;
    spec.argv = {TARN_INVOKE_PATH, command, json::compact(args)};
    spec.set_env("APPDATA", dir_.path().string());
    // Keeps up to 64 MiB of output, because the whole data URL comes back as one line of JSON.
    auto r = process::run(spec, {.keep = 64 << 20, .limit = std::chrono::seconds(60)});
    Json out;
    if (!r.ok() || !json::parse(r->out, out)) return Json("FAILED");
    return out;
  };
  Json peek = invoke("file_peek", {{"path", (dir_ / "large.png").string()}});
  ASSERT_TRUE(peek.contains("ok") && peek["ok"].is_string()) << json::compact(peek).substr(0, 200);
  EXPECT_EQ(described(peek["ok"].get<std::string>()), "image/jpeg 1400 1100");
  // 2000 is lowered to 960, and 1100 * 960 / 1400 gives 754.
  peek = invoke("file_peek", {{"path", (dir_ / "large.png").string()}, {"side", 2000}});
  EXPECT_EQ(described(peek["ok"].get<std::string>()), "image/jpeg 960 754");
  // A null side is the same as none, and a missing file answers ok with null.
  EXPECT_EQ(invoke("file_peek", {{"path", (dir_ / "none.png").string()}, {"side", nullptr}}), Json({{"ok", nullptr}}));
  // The argument is refused by its type before any file is looked at, so the path need not exist.
  EXPECT_EQ(invoke("file_peek", {{"path", "x"}, {"side", -1}})["error"],
            "invalid args `side` for command `file_peek`: invalid type: integer `-1`, expected u32");

  EXPECT_EQ(invoke("file_facts", {{"paths", Json::array()}}), Json({{"ok", Json::array()}}));
  // One entry for each path, in the order given; the missing file keeps its place with zeros.
  Json facts = invoke("file_facts", {{"paths", {(dir_ / "large.png").string(), (dir_ / "gone").string()}}});
  ASSERT_TRUE(facts.contains("ok"));
  EXPECT_EQ(json::compact(facts["ok"]),
            R"([{"bytes":)" + std::to_string(bytes("large.png").size()) +
                R"(,"secs":0.0,"w":1400,"h":1100,"dir":false,"items":0},{"bytes":0,"secs":0.0,"w":0,"h":0,"dir":false,"items":0}])");
}

}  // namespace
}  // namespace tarn::media
