/*
 * Finds or makes thumbnails. A lookup derives the cache name from the file's URI, then trusts an
 * entry only if the texts inside the PNG match the URI and modification time. Where the cache has
 * nothing, a caller can test for a video and have an external program draw a frame, which comes
 * back through its standard output. The two paths share no state, and both refuse images over one
 * size limit.
 */
#include "platform/thumbs.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "app/disk.h"
#include "platform/process.h"

namespace tarn::thumbs {

namespace fs = std::filesystem;

namespace {

// Cached thumbnails are small; anything larger is not one.
constexpr uintmax_t kLargestThumbnail = 16u << 20;

// The caller makes sure that four bytes exist at this offset. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended.
uint32_t be32(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The tEXt chunks of a PNG, by keyword. Writers put them before or after
// the image data, so the whole file is walked.
std::map<std::string, std::string> png_texts(const std::string& png) {
  std::map<std::string, std::string> out;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return out;
  size_t at = 8;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, so 12 bytes is the
  // smallest. The 13 data bytes of IHDR at offset 8 put the next chunk at 8 + 12 + 13 = 33.
  while (at + 12 <= png.size()) {
    size_t len = be32(png, at);
    // A length that runs past the end stops the walk; the texts found before it are kept. The loop
    // condition keeps this subtraction from wrapping.
    if (len > png.size() - at - 12) break;
    std::string type = png.substr(at + 4, 4);
    if (type == "tEXt") {
      std::string data = png.substr(at + 8, len);
      size_t nul = data.find('\0');
      // The keyword ends at the first NUL. emplace keeps the first text when a keyword comes
      // twice.
      if (nul != std::string::npos) out.emplace(data.substr(0, nul), data.substr(nul + 1));
    }
    if (type == "IEND") break;
    at += 12 + len;
  }
  return out;
}

fs::path cache_home() {
  const char* xdg = ::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as the base directory rules ask.
  if (xdg && *xdg == '/') return fs::path(xdg);
  const char* home = ::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache";
}

// Owns one GLib allocation and frees it at the end of the scope, early returns included; g_free
// accepts null.
template <class T>
struct GFree {
  T* p;
  ~GFree() { g_free(p); }
};

}  // namespace

std::optional<fs::path> cached(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  struct stat st;
  if (ec || ::stat(abs.c_str(), &st) != 0) return std::nullopt;
  GFree<gchar> uri{g_filename_to_uri(abs.c_str(), nullptr, nullptr)};
  if (!uri.p) return std::nullopt;
  // The cache names a thumbnail by the MD5 of the URI text, so the URI must be escaped just as
  // other programs escape it. -1 means that the text ends at its NUL.
  GFree<gchar> md5{g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.p, -1)};
  const std::string mtime = std::to_string(st.st_mtim.tv_sec);
  for (const char* size : {"xx-large", "x-large", "large", "normal"}) {
    fs::path thumb = cache_home() / "thumbnails" / size / (std::string(md5.p) + ".png");
    auto len = fs::file_size(thumb, ec);
    // The size is checked before the read, so an oversized file is not loaded. A missing size only
    // moves on to the next.
    if (ec || len > kLargestThumbnail) continue;
    auto png = disk::read_file(thumb);
    if (!png.ok()) continue;
    auto texts = png_texts(*png);
    auto u = texts.find("Thumb::URI"), m = texts.find("Thumb::MTime");
    if (u != texts.end() && u->second == uri.p && m != texts.end() && m->second == mtime) return thumb;
  }
  return std::nullopt;
}

bool is_video(const fs::path& file) {
  std::string head(4096, '\0');
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.read(head.data(), std::streamsize(head.size()));
  // A shorter file leaves fewer bytes; without the cut, the padding NULs would take part in the
  // guess.
  head.resize(size_t(in.gcount()));
  gboolean uncertain = FALSE;
  GFree<gchar> type{g_content_type_guess(file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                         head.size(), &uncertain)};
  if (!type.p) return false;
  GFree<gchar> mime{g_content_type_get_mime_type(type.p)};
  return mime.p && g_str_has_prefix(mime.p, "video/");
}

std::optional<std::string> video_frame(const fs::path& file, uint32_t size, std::chrono::milliseconds limit) {
  // An absolute path starts with '/', so the media library never reads it
  // as one of its protocol names ("concat:", "http:").
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) return std::nullopt;
  process::Spec spec;
  spec.argv = {"ffmpegthumbnailer", "-i", abs.string(), "-o", "-", "-c", "png", "-s", std::to_string(size)};
  spec.own_group = true;
  process::RunOptions opt;
  opt.limit = limit;
  opt.keep = kLargestThumbnail;
  auto r = process::run(spec, opt);
  // More bytes written than kept means that the image was cut off at the limit, so it is refused
  // like a failed run.
  if (!r.ok() || r->timed_out || !r->exit.success() || r->out_bytes > r->out.size()) return std::nullopt;
  if (r->out.compare(0, 4, "\x89PNG") != 0) return std::nullopt;
  return std::move(r->out);
}

}  // namespace tarn::thumbs
