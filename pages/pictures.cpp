#include "pages/pictures.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/json.h"

namespace tarn::pictures {

namespace {

// The least encoded picture that counts as one.
constexpr size_t kLeastPicture = 101;

bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = vips_init("tarn") == 0;
    if (!ok) return;
    // Files change under the same name; a cached load would answer the old picture.
    vips_cache_set_max(0);
    // A picture that does not decode is an empty answer, not a line on stderr.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Files in a department come from anywhere: keep the loaders that are not
    // built for hostile input (ImageMagick's, MATLAB's, raw dumps...) shut.
    // The PDF loader is the one such loader that previews need.
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoadPdf", FALSE);
  });
  return ok;
}

// An owned image reference.
struct Image {
  VipsImage* p = nullptr;
  Image() = default;
  explicit Image(VipsImage* i) : p(i) {}
  Image(Image&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~Image() {
    if (p) g_object_unref(p);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image& operator=(Image&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
};

// The library keeps one error text per process; nothing reads it.
std::nullopt_t failed() {
  vips_error_clear();
  return std::nullopt;
}

std::optional<std::string> take(void* buf, size_t len) {
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  if (out.size() < kLeastPicture) return std::nullopt;
  return out;
}

// Encodes as 8-bit sRGB JPEG without metadata, so that a viewer does not turn
// the already turned pixels once more. The alpha channel is dropped, as a
// 24-bit encoder would.
std::optional<std::string> encode_jpeg(VipsImage* in) {
  VipsImage* out = nullptr;
  if (vips_colourspace(in, &out, VIPS_INTERPRETATION_sRGB, nullptr)) return failed();
  Image rgb(out), opaque;
  VipsImage* colour = rgb.p;
  if (colour->Bands > 3) {
    if (vips_extract_band(colour, &out, 0, "n", 3, nullptr)) return failed();
    opaque = Image(out);
    colour = opaque.p;
  }
  if (vips_cast_uchar(colour, &out, nullptr)) return failed();
  Image bytes(out);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(bytes.p, &buf, &len, "strip", TRUE, nullptr)) return failed();
  return take(buf, len);
}

// Turns a scaled picture upright by the orientation it was stored with.
std::optional<std::string> upright_jpeg(Image scaled) {
  int orientation = vips_image_get_orientation(scaled.p);
  VipsAngle angle = orientation == 3   ? VIPS_ANGLE_D180
                    : orientation == 6 ? VIPS_ANGLE_D90
                    : orientation == 8 ? VIPS_ANGLE_D270
                                       : VIPS_ANGLE_D0;
  if (angle == VIPS_ANGLE_D0) return encode_jpeg(scaled.p);
  VipsImage* out = nullptr;
  if (vips_rot(scaled.p, &out, angle, nullptr)) return failed();
  Image turned(out);
  return encode_jpeg(turned.p);
}

}  // namespace

bool is_heic(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2 || !json::is_utf8(ext)) return false;
  std::string lower = ext.substr(1);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return lower == "heic" || lower == "heif";
}

std::optional<std::string> heic_decode(const std::filesystem::path& path, uint32_t bound) {
  if (!ready() || bound == 0) return std::nullopt;
  // The thumbnailer shrinks while it loads where the format allows it and
  // never enlarges; orientation is left to us, as only 3, 6 and 8 turn.
  VipsImage* out = nullptr;
  if (vips_thumbnail(path.c_str(), &out, int(std::min<uint32_t>(bound, VIPS_MAX_COORD)), "height",
                     int(std::min<uint32_t>(bound, VIPS_MAX_COORD)), "size", VIPS_SIZE_DOWN,
                     "no_rotate", TRUE, nullptr))
    return failed();
  return upright_jpeg(Image(out));
}

std::optional<std::string> decode_bytes(std::string_view bytes, uint32_t bound) {
  if (!ready() || bound == 0 || bytes.empty()) return std::nullopt;
  VipsImage* out = nullptr;
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out,
                            int(std::min<uint32_t>(bound, VIPS_MAX_COORD)), "height",
                            int(std::min<uint32_t>(bound, VIPS_MAX_COORD)), "size", VIPS_SIZE_DOWN,
                            "no_rotate", TRUE, nullptr))
    return failed();
  return upright_jpeg(Image(out));
}

std::optional<std::string> pdf_first_page(const std::filesystem::path& path, uint32_t bound) {
  if (!ready() || bound == 0) return std::nullopt;
  // The header alone gives the page's size in points; the page is then
  // rendered once, at the scale that puts its longer side at the bound.
  VipsImage* out = nullptr;
  if (vips_pdfload(path.c_str(), &out, "page", 0, nullptr)) return failed();
  Image head(out);
  int longer = std::max(head.p->Xsize, head.p->Ysize);
  if (longer <= 0) return std::nullopt;
  double scale = double(bound) / longer;
  if (vips_pdfload(path.c_str(), &out, "page", 0, "scale", scale, nullptr)) return failed();
  Image page(out);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_pngsave_buffer(page.p, &buf, &len, "strip", TRUE, nullptr)) return failed();
  return take(buf, len);
}

}  // namespace tarn::pictures
