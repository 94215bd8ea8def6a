/*
 * Runs the preview decoders on pictures and PDFs made afresh in a temporary folder for each test.
 * A two-coloured picture, red on the left and blue on the right, is stored, decoded, and summed up
 * by shape as its size and, when asked, its top-left colour, so that one string shows both scaling
 * and turning. Fixture steps are asserted first, so a broken input is not taken for a decoder
 * failure.
 */
#include "pages/pictures.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "app/disk.h"
#include "pages/pictures_testing.h"
#include "testing/fixture.h"

namespace tarn::pictures {
namespace {

using fixture::shape;

// Only the last extension counts, so "d.heic.jpg" is false. A name that starts with its only dot,
// as ".heic", has no extension for std::filesystem, and "e." has a bare dot. The last two cases
// are a non-ASCII letter and a byte that is not UTF-8.
TEST(IsHeic, ByExtensionInAnyCase) {
  struct {
    std::string path;
    bool want;
  } cases[] = {
      {"a.heic", true}, {"b.HEIF", true},    {"/x/y/c.HeIc", true}, {"d.heic.jpg", false},
      {"heic", false},  {".heic", false},    {"e.", false},         {"f.hei", false},
      {"g.jpg", false}, {"h.h\xc3\xa9ic", false}, {"i.\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_heic(c.path), c.want);
  }
}

TEST(HeicDecode, ScalesDownToTheBoundAndNeverUp) {
  fixture::TempDir dir;
  auto png = dir / "wide.png";
  ASSERT_EQ(fixture::halves(png, 400, 200), "");
  // The source is 400 by 200. Bound 399 makes the height 199.5, expected as 200; bound 1 makes it
  // 0.5, which must still come out as one pixel; 5000 must not enlarge.
  struct {
    uint32_t bound;
    std::string want;
  } cases[] = {{100, "100 50"}, {399, "399 200"}, {400, "400 200"}, {5000, "400 200"}, {1, "1 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    auto jpeg = heic_decode(png, c.bound);
    ASSERT_TRUE(jpeg);
    // These two bytes open every JPEG, so this shows that the PNG was encoded anew.
    EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
    EXPECT_EQ(shape(*jpeg), c.want);
  }
  auto bytes = disk::read_file(png);
  ASSERT_TRUE(bytes.ok());
  auto from_memory = decode_bytes(*bytes, 100);
  ASSERT_TRUE(from_memory);
  EXPECT_EQ(shape(*from_memory), "100 50");
}

// A photo taken with the phone turned is stored sideways with a tag; the
// preview must stand upright, and must not carry the tag on to the viewer.
TEST(HeicDecode, TurnsByTheOrientationTag) {
  fixture::TempDir dir;
  ASSERT_EQ(fixture::halves(dir / "plain.jpg", 200, 100), "");
  auto plain = disk::read_file(dir / "plain.jpg");
  ASSERT_TRUE(plain.ok());
  // Stored 200 by 100 with red on the left. Turning by 180 degrees (3) brings blue to the left; 90
  // clockwise (6) moves the left edge to the top, so red leads; 270 (8) moves the right edge
  // there, so blue leads.
  struct {
    uint16_t orientation;
    std::string want;  // size, and the colour at the top-left corner
  } cases[] = {
      {1, "200 100 red"}, {3, "200 100 blue"}, {6, "100 200 red"}, {8, "100 200 blue"},
      // Mirrored forms are left as stored.
      {2, "200 100 red"}, {5, "200 100 red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto file = dir / ("o" + std::to_string(c.orientation) + ".jpg");
    ASSERT_TRUE(disk::write_atomic(file, fixture::with_orientation(*plain, c.orientation)).ok());
    auto jpeg = heic_decode(file, 1600);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(shape(*jpeg, true), c.want);
    EXPECT_EQ(fixture::tool({"identify", "-format", "%[orientation]", "-"}, *jpeg), "Undefined");
  }
  // Turned after scaling: the bound holds for the longer side either way.
  auto small = heic_decode(dir / "o6.jpg", 50);
  ASSERT_TRUE(small);
  // 200 by 100 shrinks to 50 by 25 and then turns to 25 by 50.
  EXPECT_EQ(shape(*small), "25 50");
}

TEST(HeicDecode, ReadsHeicPhotos) {
  fixture::TempDir dir;
  ASSERT_EQ(fixture::halves(dir / "src.png", 300, 150), "");
  std::string enc = fixture::tool({"heif-enc", "-q", "60", (dir / "src.png").string(), "-o",
                                   (dir / "photo.HEIC").string()});
  // Searching backwards from position 0 matches only at the very start, so this asks whether the
  // output begins with FAILED; other output of the encoder is let through.
  ASSERT_EQ(enc.rfind("FAILED", 0), std::string::npos) << enc;
  auto jpeg = heic_decode(dir / "photo.HEIC", 120);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(shape(*jpeg, true), "120 60 red");
}

// A photo as a phone stores one taken turned: the pixels as the sensor saw
// them (red left, blue right), the turn in the container, and the same turn
// again in EXIF. "" or what failed.
std::string turned_heic(const std::filesystem::path& out, heif_orientation turn) {
  const int w = 200, h = 100;
  heif_context* ctx = heif_context_alloc();
  heif_image* img = nullptr;
  heif_encoder* enc = nullptr;
  heif_encoding_options* opts = heif_encoding_options_alloc();
  heif_image_handle* handle = nullptr;
  std::string failed;
  // Keeps the first error only and answers false from then on, so the chained calls stop there and
  // the message names the step that broke.
  auto check = [&](heif_error e, const char* what) {
    if (e.code != heif_error_Ok && failed.empty()) failed = std::string(what) + ": " + e.message;
    return failed.empty();
  };
  if (check(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img), "image") &&
      check(heif_image_add_plane(img, heif_channel_interleaved, w, h, 8), "plane")) {
    int stride = 0;
    uint8_t* px = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Rows may be padded, so a row starts at y times the stride rather than at y times 600
        // bytes; each pixel takes three.
        uint8_t* p = px + y * stride + x * 3;
        p[0] = x < w / 2 ? 255 : 0;
        p[1] = 0;
        p[2] = x < w / 2 ? 0 : 255;
      }
    opts->image_orientation = turn;
    // The bare JPEG start mark stands in for a whole file. The six bytes cut off are that mark,
    // the segment's marker and its length, two bytes each, which leaves the EXIF payload. The cast
    // works because libheif numbers its orientations as EXIF does.
    std::string exif = fixture::with_orientation("\xff\xd8", uint16_t(turn)).substr(6);
    if (check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc), "encoder") &&
        check(heif_encoder_set_lossy_quality(enc, 80), "quality") &&
        check(heif_context_encode_image(ctx, img, enc, opts, &handle), "encode") &&
        check(heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size())), "exif"))
      check(heif_context_write_to_file(ctx, out.c_str()), "write");
  }
  // Reached after success and failure alike; the pointers of steps that never ran are still null
  // and are skipped.
  if (handle) heif_image_handle_release(handle);
  if (enc) heif_encoder_release(enc);
  if (img) heif_image_release(img);
  heif_encoding_options_free(opts);
  heif_context_free(ctx);
  return failed;
}

// Turned once, by the container's transform; the EXIF copy of it must not
// turn the picture a second time.
TEST(HeicDecode, PhonePhotosComeOutUpright) {
  fixture::TempDir dir;
  // A second turn would show in each turned case: 90 degrees applied twice gives "200 100 blue"
  // instead of "100 200 red", and 180 twice gives red instead of blue.
  struct {
    heif_orientation turn;
    std::string want;
  } cases[] = {
      {heif_orientation_normal, "200 100 red"},
      {heif_orientation_rotate_180, "200 100 blue"},
      {heif_orientation_rotate_90_cw, "100 200 red"},
      {heif_orientation_rotate_270_cw, "100 200 blue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.turn));
    auto file = dir / ("turned" + std::to_string(int(c.turn)) + ".heic");
    ASSERT_EQ(turned_heic(file, c.turn), "");
    auto jpeg = heic_decode(file, 1600);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(shape(*jpeg, true), c.want);
  }
}

TEST(HeicDecode, FailuresGiveNothing) {
  fixture::TempDir dir;
  ASSERT_TRUE(disk::write_atomic(dir / "text.png", "not a picture at all").ok());
  ASSERT_EQ(fixture::halves(dir / "cut.png", 300, 300), "");
  auto whole = disk::read_file(dir / "cut.png");
  ASSERT_TRUE(whole.ok());
  // Sixty bytes keep the PNG signature and size header, 33 bytes together, but not the whole
  // picture, so the failure comes from cut data rather than an unknown format.
  ASSERT_TRUE(disk::write_atomic(dir / "cut.png", whole->substr(0, 60)).ok());
  // A format whose loader is not built for hostile input stays shut.
  ASSERT_TRUE(disk::write_atomic(dir / "netpbm.png", "P3\n2 1\n255\n255 0 0 0 0 255\n").ok());
  for (const char* name : {"missing.png", "text.png", "cut.png", "netpbm.png"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(heic_decode(dir / name, 100));
  }
  // A folder is no picture either, and empty bytes are turned away before the library is asked.
  EXPECT_FALSE(heic_decode(dir.path(), 100));
  EXPECT_FALSE(decode_bytes("", 100));
  EXPECT_FALSE(decode_bytes("junk", 100));
}

TEST(PdfFirstPage, LongerSideAtTheBound) {
  fixture::TempDir dir;
  // Unlike pictures, pages are also enlarged to the bound: 200 by 100 points at 480 is scaled by
  // 2.4 to 480 by 240. For 595 by 842 the scale is about 0.57, and the width of 339.2 becomes 339.
  struct {
    int w, h;
    uint32_t bound;
    std::string want;
  } cases[] = {{200, 100, 480, "480 240"}, {100, 400, 480, "120 480"}, {1000, 1000, 480, "480 480"},
                 // Scales that are not exact in binary must still reach the bound.
                 {595, 842, 480, "339 480"}, {792, 612, 480, "480 371"}, {612, 792, 480, "371 480"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Each case overwrites the same file, so a load cached from the case before would show up as a
    // wrong size.
    auto file = dir / "page.pdf";
    ASSERT_TRUE(disk::write_atomic(file, fixture::tiny_pdf(c.w, c.h)).ok());
    auto png = pdf_first_page(file, c.bound);
    ASSERT_TRUE(png);
    // The first byte of the PNG signature is not a letter, so the name starts at 1.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(shape(*png), c.want);
  }
  // The header is that of a PDF but no page follows, so the load itself must fail.
  ASSERT_TRUE(disk::write_atomic(dir / "bad.pdf", "%PDF-1.4\nnothing here\n").ok());
  EXPECT_FALSE(pdf_first_page(dir / "bad.pdf", 480));
  EXPECT_FALSE(pdf_first_page(dir / "missing.pdf", 480));
}

}  // namespace
}  // namespace tarn::pictures
