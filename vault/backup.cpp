/*
 * Gathers Markdown and page files from a vault and two levels of folders below it, and writes them
 * as a ZIP archive laid out by hand around zlib's raw Deflate. memory_backup lists what to take
 * first, then creates the archive, then reads and adds one file at a time. Zip shares one
 * compressor and one running offset between its calls: add() writes a header with the packed data
 * and remembers an Entry, and finish() turns the remembered entries into the central directory. So
 * create() comes first and finish() last, and an archive without finish() has no directory for
 * readers to use.
 */
#include "vault/backup.h"

#define ZLIB_CONST
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "app/disk.h"
#include "app/json.h"
#include "vault/legacy.h"
#include "vault/stamp.h"
#include "vault/text.h"

namespace tarn::backup {

namespace {

// In ZIP this value in a 32-bit field means "look in the ZIP64 record", so offsets and directory
// sizes equal to it already count as too large.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kMax16 = 0xFFFF;
// The high byte names the host system, 3 for Unix; finish() ORs the version into the low byte.
constexpr uint16_t kMadeOnUnix = 3 << 8;
constexpr uint16_t kVersion = 20;    // 2.0: Deflate
constexpr uint16_t kVersion64 = 45;  // 4.5: ZIP64 records
constexpr uint16_t kUtf8Name = 1 << 11;
constexpr uint16_t kDeflate = 8;
// Day in bits 0 to 4, month in bits 5 to 8, years since 1980 above them: 0x0021 is day 1, month 1,
// year 0.
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint16_t kDosTime = 0;
// The Unix mode belongs in the upper 16 bits of the external attributes; 0100644 is a regular file
// with rw-r--r--.
constexpr uint32_t kUnixMode = 0100644u << 16;
// zlib counts its buffers in 32 bits; larger data goes through in pieces.
constexpr size_t kChunk = size_t(1) << 30;

// ZIP fields are little-endian whatever the host: 0x0021 is written as the bytes 21 00.
void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, uint16_t(v & 0xFFFF));
  put16(s, uint16_t(v >> 16));
}
void put64(std::string& s, uint64_t v) {
  put32(s, uint32_t(v & kMax32));
  put32(s, uint32_t(v >> 32));
}
uint32_t clamp32(uint64_t v) { return v >= kMax32 ? kMax32 : uint32_t(v); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// Packs data into one complete raw Deflate stream. deflateReset sets total_out back to 0, so it
// serves as the write position in out, and next_out is worked out anew on each pass because resize
// may move the buffer.
Result<std::string> deflate_raw(z_stream& z, std::string_view data) {
  if (deflateReset(&z) != Z_OK) return fail("the compressor failed");
  std::string out(deflateBound(&z, data.size()), '\0');
  size_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && fed < data.size()) {
      size_t take = std::min(data.size() - fed, kChunk);
      z.next_in = reinterpret_cast<const Bytef*>(data.data() + fed);
      z.avail_in = uInt(take);
      fed += take;
    }
    size_t done = z.total_out;
    if (done == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    z.avail_out = uInt(std::min(out.size() - done, kChunk));
    // Z_FINISH is passed as soon as all input has been handed over. Empty data gets it on the
    // first pass and still yields a valid, short stream.
    rc = deflate(&z, fed == data.size() ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible with the buffers given, so the loop
    // goes round again.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail("the compressor failed");
  }
  out.resize(z.total_out);
  return out;
}

uint32_t crc_of(std::string_view data) {
  return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Names of the entries of a folder (links followed) that pass `keep`, in
// byte order; nothing when it cannot be listed.
template <class Keep>
std::vector<std::string> listed(const fs::path& folder, Keep keep) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A name that is not UTF-8 is left out: entry names are written either as ASCII or with the
    // UTF-8 flag.
    if (json::is_utf8(name) && keep(*it, name)) out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Taken {
  fs::path file;
  std::string entry;
};

using Exts = std::vector<std::string_view>;
const Exts kMd = {"md"};
const Exts kPageExts = {"html", "md", "board", "table", "gallery", "json", "js", "css", "txt", "csv"};

void take_from(const fs::path& folder, const std::string& prefix, const Exts& exts,
               std::vector<Taken>& out) {
  auto files = listed(folder, [&](const fs::directory_entry& e, const std::string& name) {
    std::error_code ec;
    // Comparing the lower-case extension lets plan.MD in. is_regular_file follows links, so a
    // linked file counts, while a folder called notes.md does not.
    return std::find(exts.begin(), exts.end(), text::lower_extension(name)) != exts.end() &&
           e.is_regular_file(ec);
  });
  for (auto& name : files) out.push_back({folder / name, prefix + name});
}

// The memory texts of one folder F (the vault, a project or a department).
void take_folder(const fs::path& f, const std::string& prefix, std::vector<Taken>& out) {
  // Names are sorted only within one folder, so the order of these calls is the order of the
  // entries in the archive.
  take_from(f, prefix, kMd, out);
  take_from(f / "notes", prefix + "notes/", kMd, out);
  take_from(f / "memory", prefix + "memory/", kMd, out);
  take_from(f / "pages", prefix + "pages/", kPageExts, out);
  take_from(f / ".tarn" / "digests", prefix + ".tarn/digests/", kMd, out);
  auto archives = listed(f / ".tarn", [](const fs::directory_entry& e, const std::string& name) {
    std::error_code ec;
    return name.starts_with(legacy::kArchivePrefix) && e.is_directory(ec);
  });
  for (const auto& a : archives)
    take_from(f / ".tarn" / a, prefix + ".tarn/" + a + "/", kMd, out);
}

// A project or department folder: not hidden and not one of a folder's own
// sub-folders.
bool is_branch(const fs::directory_entry& e, const std::string& name) {
  // Without this list the vault's notes folder would also pass as a project, and notes/plan.md
  // would be packed twice.
  static const std::array<std::string_view, 4> own = {"notes", "memory", "pages", "work"};
  std::error_code ec;
  return !name.starts_with(".") && std::find(own.begin(), own.end(), name) == own.end() &&
         e.is_directory(ec);
}

}  // namespace

void Zip::EndDeflate::operator()(z_stream* z) const {
  // Must come before the delete, as it finds zlib's internal state through the struct.
  deflateEnd(z);
  delete z;
}

Result<Zip> Zip::create(const fs::path& p) {
  // The braces zero the struct, and zlib takes null allocator fields as a request for its
  // defaults.
  auto z = std::unique_ptr<z_stream, EndDeflate>(new z_stream{});
  // Negative window bits: raw Deflate, without the zlib header and checksum.
  // One compressor for all entries, reset for each.
  if (deflateInit2(z.get(), 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("the compressor could not start");
  // O_TRUNC empties an existing archive, so the compressor is started first: if that fails, the
  // old file is still whole.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(disk::reason(errno));
  return Zip(process::Fd(fd), std::move(z));
}

Status Zip::write(std::string_view bytes) {
  TARN_CHECK(process::write_all(fd_.get(), bytes));
  // Moves only after a full write. After a failure it still holds the place where that write
  // began, whatever part reached the file.
  offset_ += bytes.size();
  return {};
}

Status Zip::add(std::string_view name, std::string_view data) {
  if (data.size() > kMax32) return fail("the file is larger than 4,294,967,295 bytes");
  if (name.size() > kMax16) return fail("the name is too long");
  TARN_TRY(std::string packed, deflate_raw(*z_, data));
  // Data that does not compress grows a little when packed, so the packed size needs a check of
  // its own.
  if (packed.size() > kMax32) return fail("the file is larger than 4,294,967,295 bytes packed");
  Entry e{std::string(name), is_ascii(name) ? uint16_t(0) : kUtf8Name, crc_of(data), packed.size(),
          data.size(), offset_};
  std::string head;
  // The local file header. The CRC and both sizes are already known, since the data was packed in
  // memory, so no data descriptor has to follow the entry.
  put32(head, 0x04034b50);
  put16(head, kVersion);
  put16(head, e.flags);
  put16(head, kDeflate);
  put16(head, kDosTime);
  put16(head, kDosDate);
  put32(head, e.crc);
  put32(head, uint32_t(e.packed));
  put32(head, uint32_t(e.size));
  put16(head, uint16_t(name.size()));
  put16(head, 0);  // no extra field
  head += name;
  head += packed;
  Status wrote = write(head);
  if (!wrote.ok()) {
    // Cut the half-written entry off, so the archive can still be finished.
    if (::ftruncate(fd_.get(), off_t(e.offset)) == 0 && ::lseek(fd_.get(), off_t(e.offset), SEEK_SET) >= 0)
      offset_ = e.offset;
    return wrote;
  }
  // Recorded only after the write succeeded, so the central directory never names an entry that
  // was cut off.
  entries_.push_back(std::move(e));
  return {};
}

Status Zip::finish() {
  std::string cd;
  for (const auto& e : entries_) {
    // An offset of 4,294,967,294 still fits the plain field; one more would read as the ZIP64
    // mark, hence >=.
    bool far = e.offset >= kMax32;
    std::string extra;
    if (far) {
      // ZIP64 extended information: the offset alone, as the sizes fit.
      put16(extra, 0x0001);
      put16(extra, 8);
      put64(extra, e.offset);
    }
    uint16_t version = far ? kVersion64 : kVersion;
    put32(cd, 0x02014b50);
    put16(cd, kMadeOnUnix | version);
    put16(cd, version);
    put16(cd, e.flags);
    put16(cd, kDeflate);
    put16(cd, kDosTime);
    put16(cd, kDosDate);
    put32(cd, e.crc);
    put32(cd, uint32_t(e.packed));
    put32(cd, uint32_t(e.size));
    put16(cd, uint16_t(e.name.size()));
    put16(cd, uint16_t(extra.size()));
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, kUnixMode);
    put32(cd, clamp32(e.offset));
    cd += e.name;
    cd += extra;
  }
  // Taken before the write below, which moves offset_ past the directory.
  uint64_t cd_at = offset_, count = entries_.size();
  std::string end;
  if (count >= kMax16 || cd.size() >= kMax32 || cd_at >= kMax32) {
    uint64_t end64_at = cd_at + cd.size();
    put32(end, 0x06064b50);
    // Two 16-bit, two 32-bit and four 64-bit fields follow: 4 + 8 + 32 = 44.
    put64(end, 44);  // the record's size after this field
    put16(end, kMadeOnUnix | kVersion64);
    put16(end, kVersion64);
    put32(end, 0);  // this disk
    put32(end, 0);  // the disk of the central directory
    put64(end, count);
    put64(end, count);
    put64(end, cd.size());
    put64(end, cd_at);
    // The ZIP64 locator. Readers look for it directly before the plain end record and follow its
    // offset to the ZIP64 end record.
    put32(end, 0x07064b50);
    put32(end, 0);  // the disk of the ZIP64 end record
    put64(end, end64_at);
    put32(end, 1);  // disks in all
  }
  uint16_t count16 = count >= kMax16 ? kMax16 : uint16_t(count);
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count16);
  put16(end, count16);
  put32(end, clamp32(cd.size()));
  put32(end, clamp32(cd_at));
  put16(end, 0);  // no comment
  TARN_CHECK(write(cd + end));
  // close() can report an error that no write did, so its result is checked here; release() keeps
  // fd_ from closing the descriptor again.
  int fd = fd_.release();
  if (::close(fd) != 0) return fail(disk::reason(errno));
  return {};
}

Result<Made> memory_backup(const std::string& vault, int64_t now_ns) {
  const std::string kNotFound = "the memory folder was not found";
  std::error_code ec;
  if (text::trim(vault).empty() || !fs::is_directory(vault, ec)) return fail(kNotFound);
  fs::path root(vault);

  std::vector<Taken> taken;
  take_folder(root, "", taken);
  // listed() turns a folder it cannot read into an empty list, so the vault itself is opened once
  // more to report the reason. An unreadable folder further down just adds nothing.
  fs::directory_iterator probe(root, ec);
  if (ec) return fail(disk::reason(ec));
  for (const auto& x : listed(root, is_branch)) {
    take_folder(root / x, x + "/", taken);
    for (const auto& y : listed(root / x, is_branch))
      take_folder(root / x / y, x + "/" + y + "/", taken);
  }

  fs::path folder = root / ".tarn" / "backups";
  auto made = disk::make_dirs(folder);
  if (!made.ok()) return fail("cannot create the backups folder: " + made.error());
  // The stamp counts whole seconds, so a second backup within the same second replaces the first.
  fs::path path = folder / ("memory-" + legacy::archive_stamp(now_ns) + ".zip");
  auto zip = Zip::create(path);
  if (!zip.ok()) return fail("cannot write the backup: " + zip.error());

  for (const auto& t : taken) {
    auto data = disk::read_file(t.file);
    if (!data.ok()) continue;  // held by another program, gone meanwhile: left out
    auto added = zip->add(t.entry, *data);
    if (!added.ok()) {
      // The entries before it stay readable.
      (void)zip->finish();
      return fail("cannot add " + t.entry + " to the backup: " + added.error());
    }
  }
  // Counts the entries added, not the files listed, so those passed over above are not included.
  size_t files = zip->count();
  auto done = zip->finish();
  if (!done.ok()) return fail("cannot finish the backup: " + done.error());
  return Made{path.string(), files};
}

void register_commands(dispatch::Table& t) {
  t.blocking("memory_backup", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto vault, c.args.get<std::string>("vault"));
    TARN_TRY(auto made, memory_backup(vault, stamp::now_ns()));
    return Json{{"path", made.path}, {"files", made.files}};
  });
}

}  // namespace tarn::backup
