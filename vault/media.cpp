/*
 * Makes previews of files as data URLs and reads basic facts out of their first bytes. file_peek
 * picks a road by type and size: a picture goes out unchanged or scaled to JPEG, while any other
 * file tries the desktop's thumbnail and then, for a PDF, its first page. Those last two run
 * through on_own_thread, which bounds the wait. file_facts fills a Facts from stat and hands the
 * head to head_facts, whose MP4 reader walks boxes with find_box. The parsers take sizes and
 * offsets from the file itself, so they go through add and be, which neither wrap nor read past
 * the head.
 */
#include "vault/media.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "app/disk.h"
#include "pages/pictures.h"
#include "platform/thumbs.h"
#include "vault/text.h"

namespace tarn::media {

namespace fs = std::filesystem;

namespace {

// How long a preview may take on its own thread before the command gives up.
constexpr auto kThreadLimit = std::chrono::seconds(30);
// Below kThreadLimit, so a frame that takes its full 20 seconds still leaves about ten for
// decoding it.
constexpr auto kVideoLimit = std::chrono::seconds(20);

// Base64 turns each started group of three bytes into four characters: 5 bytes give 8.
// EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and needs
// no extra room.
std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:" + std::string(mime) + ";base64,";
  size_t head = out.size();
  out.resize(head + 4 * ((bytes.size() + 2) / 3));
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + head),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(head + size_t(n));
  return out;
}

// Expects the extension in lower case and without its dot. The views point at literals, so they
// stay valid after the call.
std::optional<std::string_view> mime_of(const std::string& ext) {
  if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  return std::nullopt;
}

// The length of a regular file (links followed), or nothing.
std::optional<uint64_t> file_length(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return uint64_t(st.st_size);
}

// Runs a conversion on a thread of its own, so that a decoder that hangs
// costs the command its answer and not its worker; a thread still running
// past the limit is left to finish alone. Its failure is an empty answer.
template <class F>
std::optional<std::string> on_own_thread(F work) {
  // Shared, because a detached thread sets its answer after this call has returned. For the same
  // reason `work` must own all it uses: the callers capture path and bound by value.
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = done->get_future();
  std::thread t([work = std::move(work), done]() mutable {
    std::optional<std::string> out;
    // An exception leaving a std::thread would end the whole program.
    try {
      out = work();
    } catch (...) {
    }
    done->set_value(std::move(out));
  });
  if (answer.wait_for(kThreadLimit) != std::future_status::ready) {
    t.detach();
    return std::nullopt;
  }
  t.join();
  return answer.get();
}

// Adds but stops at UINT64_MAX, so a huge size from a file ends a walk and cannot wrap round to a
// small offset.
uint64_t add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Reads a big-endian number of up to eight bytes: 01 2C gives 300. If any byte lies beyond the end
// the answer is 0, which callers treat as no usable value.
uint64_t be(std::string_view s, uint64_t at, int bytes) {
  if (at >= s.size() || uint64_t(bytes) > s.size() - at) return 0;
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + uint64_t(i)]);
  return v;
}

// Fills in running time and picture size from moov. False means no usable movie header and leaves
// f untouched, so head_facts can go on to the other formats.
bool mp4_facts(std::string_view head, Facts& f) {
  const uint64_t len = head.size();
  auto moov = find_box(head, 0, len, "moov");
  if (!moov) return false;
  auto mvhd = find_box(head, moov->start, moov->end, "mvhd");
  // A box's range may reach past the head, and its content may begin exactly at the head's end, so
  // this is checked before the version byte is read.
  if (!mvhd || mvhd->start >= len) return false;
  const uint64_t x = mvhd->start;
  // Version 1 widens the two times before the scale from 4 to 8 bytes each, which moves the scale
  // from 12 to 20. Duration 2500 at scale 1000 is 2.5 seconds.
  bool v1 = head[x] == 1;
  uint64_t scale = be(head, add(x, v1 ? 20 : 12), 4);
  uint64_t duration = v1 ? be(head, add(x, 24), 8) : be(head, add(x, 16), 4);
  if (scale == 0) return false;
  f.secs = double(duration) / double(scale);
  uint64_t from = moov->start;
  // Goes on to the next track until one has a picture size. Each box found is at least eight bytes
  // long, so `from` moves forward on every turn.
  while (auto trak = find_box(head, from, moov->end, "trak")) {
    if (auto tkhd = find_box(head, trak->start, trak->end, "tkhd")) {
      const uint64_t y = tkhd->start;
      // In version 1 the two times and the duration take 4 bytes more each, so width and height
      // sit 12 bytes later.
      bool t1 = y < len && head[y] == 1;
      uint64_t w = be(head, add(y, t1 ? 88 : 76), 4), h = be(head, add(y, t1 ? 92 : 80), 4);
      // 16.16 fixed point: an audio track has no picture size.
      if ((w >> 16) != 0 && (h >> 16) != 0) {
        f.w = uint32_t(w >> 16);
        f.h = uint32_t(h >> 16);
        break;
      }
    }
    from = trak->end;
  }
  return true;
}

void jpeg_size(std::string_view head, Facts& f) {
  const uint64_t len = head.size();
  uint64_t p = 2;
  // Leaves room for the marker, length, precision, height and width, which take bytes p to p + 8.
  while (add(p, 9) < len) {
    if (static_cast<unsigned char>(head[p]) != 0xFF) {
      ++p;
      continue;
    }
    unsigned marker = static_cast<unsigned char>(head[p + 1]);
    // C0 to CF are frame headers, except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding). Height is stored before width.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      uint64_t h = be(head, p + 5, 2), w = be(head, p + 7, 2);
      if (h && w) {
        f.h = uint32_t(h);
        f.w = uint32_t(w);
        return;
      }
    }
    uint64_t seg = be(head, p + 2, 2);
    // The length counts its own two bytes but not the marker, so less than 2 is malformed. A
    // length of 4 moves p on by 6.
    if (seg < 2) return;
    p = add(p, 2 + seg);
  }
}

}  // namespace

std::optional<Range> find_box(std::string_view head, uint64_t start, uint64_t end, std::string_view type) {
  const uint64_t limit = std::min<uint64_t>(end, head.size());
  uint64_t pos = start;
  while (add(pos, 8) <= limit) {
    uint64_t size = be(head, pos, 4), header = 8;
    // Size 1 means that the real size follows as 64 bits, making the header 16 bytes; size 0 means
    // that the box runs to the end of the range.
    if (size == 1) {
      size = be(head, add(pos, 8), 8);
      header = 16;
    } else if (size == 0) {
      size = end > pos ? end - pos : 0;
    }
    // A box smaller than its own header would let the walk stall or land inside that header. A
    // 64-bit size cut off by the head reads as 0 and stops here too.
    if (size < header) return std::nullopt;
    uint64_t box_end = add(pos, size);
    // The end is capped by the caller's `end` only, not by the head, so callers must still check
    // before reading content.
    if (head.substr(pos + 4, 4) == type) return Range{add(pos, header), std::min(end, box_end)};
    pos = box_end;
  }
  return std::nullopt;
}

void head_facts(std::string_view head, Facts& f) {
  if (mp4_facts(head, f)) return;
  // Width and height are the first fields of the IHDR chunk, after the 8-byte signature and the
  // chunk's length and type.
  if (head.size() >= 25 && head.substr(0, 4) == "\x89PNG") {
    f.w = uint32_t(be(head, 16, 4));
    f.h = uint32_t(be(head, 20, 4));
    return;
  }
  if (head.size() >= 12 && head.substr(0, 2) == "\xff\xd8") jpeg_size(head, f);
}

Facts file_facts(const fs::path& path) {
  Facts f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return f;
  if (S_ISDIR(st.st_mode)) {
    f.dir = true;
    std::error_code ec;
    fs::directory_iterator it(path, ec), stop;
    // Counts direct entries only and stops at kMostItems, so 10000 means that many or more. An
    // error on the way keeps the count so far.
    for (; !ec && it != stop && f.items < kMostItems; it.increment(ec)) ++f.items;
    return f;
  }
  f.bytes = uint64_t(st.st_size);
  if (!S_ISREG(st.st_mode)) return f;
  std::ifstream in(path, std::ios::binary);
  if (!in) return f;
  std::string head(std::min<uint64_t>(kHeadBytes, f.bytes), '\0');
  in.read(head.data(), std::streamsize(head.size()));
  if (in.bad()) return f;
  // The file may have shrunk since stat; only the bytes really read are parsed.
  head.resize(size_t(in.gcount()));
  head_facts(head, f);
  return f;
}

Json facts_json(const Facts& f) {
  return Json{{"bytes", f.bytes}, {"secs", f.secs}, {"w", f.w}, {"h", f.h}, {"dir", f.dir}, {"items", f.items}};
}

std::optional<std::string> shell_thumbnail(const fs::path& path, uint32_t bound) {
  return on_own_thread([path, bound]() -> std::optional<std::string> {
    // A cached thumbnail settles the answer: if it does not decode, no video frame is tried.
    if (auto thumb = thumbs::cached(path)) return pictures::heic_decode(*thumb, bound);
    if (!thumbs::is_video(path)) return std::nullopt;
    auto frame = thumbs::video_frame(path, bound, kVideoLimit);
    if (!frame) return std::nullopt;
    return pictures::decode_bytes(*frame, bound);
  });
}

std::optional<std::string> pdf_first_page(const fs::path& path, uint32_t bound) {
  return on_own_thread([path, bound] { return pictures::pdf_first_page(path, bound); });
}

std::optional<std::string> file_peek(const fs::path& path, std::optional<uint32_t> side) {
  // 10 becomes 64 and 5000 becomes 960.
  const uint32_t bound = side ? std::clamp(*side, kSideMin, kSideMax) : kDefaultBound;
  auto jpeg = [](std::optional<std::string> bytes) -> std::optional<std::string> {
    if (!bytes) return std::nullopt;
    return data_url("image/jpeg", *bytes);
  };

  if (pictures::is_heic(path)) {
    auto size = file_length(path);
    if (!size || *size > kDecodeLimit) return std::nullopt;
    return jpeg(pictures::heic_decode(path, bound));
  }

  const std::string ext = text::lower_extension(path.filename().string());
  if (auto mime = mime_of(ext)) {
    auto size = file_length(path);
    if (!size) return std::nullopt;
    auto unchanged = [&]() -> std::optional<std::string> {
      auto bytes = disk::read_file(path);
      if (!bytes.ok()) return std::nullopt;
      return data_url(*mime, *bytes);
    };
    // Only these three types heed `side`. If scaling fails, control falls through to the rules for
    // a call without a side, so a file up to kRawLimit still goes out unchanged.
    if (side && (*mime == "image/jpeg" || *mime == "image/png" || *mime == "image/webp")) {
      if (*size < kSmallPicture) return unchanged();
      if (*size > kDecodeLimit) return std::nullopt;
      if (auto scaled = pictures::heic_decode(path, bound)) return jpeg(std::move(scaled));
    }
    if (*size <= kRawLimit) return unchanged();
    // Beyond kRawLimit an SVG has no preview, while other types are scaled to kDefaultBound even
    // when a side was given.
    if (*mime == "image/svg+xml" || *size > kDecodeLimit) return std::nullopt;
    return jpeg(pictures::heic_decode(path, kDefaultBound));
  }

  if (!file_length(path)) return std::nullopt;
  if (auto thumb = shell_thumbnail(path, kThumbBound)) return jpeg(std::move(thumb));
  // Both attempts have their own kThreadLimit, so a PDF can take up to a minute in all.
  if (ext != "pdf") return std::nullopt;
  auto page = pdf_first_page(path, kThumbBound);
  if (!page) return std::nullopt;
  return data_url("image/png", *page);
}

void register_commands(dispatch::Table& t) {
  t.blocking("file_peek", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto path, c.args.get<std::string>("path"));
    TARN_TRY(auto side, c.args.opt<uint32_t>("side"));
    auto url = file_peek(path, side);
    // No preview is a successful answer of null, not an error.
    return url ? Json(*url) : Json(nullptr);
  });
  t.blocking("file_facts", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto paths, c.args.get<std::vector<std::string>>("paths"));
    Json out = Json::array();
    for (const auto& p : paths) out.push_back(facts_json(file_facts(p)));
    return out;
  });
}

}  // namespace tarn::media
