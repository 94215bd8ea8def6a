// Memory backups: the text a vault's departments remember, packed into one
// ZIP archive in <vault>/.tarn/backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/result.h"
#include "platform/process.h"

struct z_stream_s;

namespace tarn::backup {

namespace fs = std::filesystem;

// A ZIP archive written entry by entry. Every entry is raw Deflate at level
// 6, dated 1980-01-01 00:00:00, made on Unix with the mode 0o100644, and
// flagged UTF-8 only when its name is not ASCII. ZIP64 records appear only
// where the entry count or an offset needs them; an entry whose data passes
// 4,294,967,295 bytes is refused.
class Zip {
 public:
  // Creates the file, replacing one of that name. The error is the reason.
  static Result<Zip> create(const fs::path& p);

  // Adds one entry. When it fails nothing of it stays in the file, so
  // finish() still gives an archive of the entries added before.
  Status add(std::string_view name, std::string_view data);
  // Writes the central directory and the end records, and closes the file.
  Status finish();
  size_t count() const { return entries_.size(); }

 private:
  struct Entry {
    std::string name;
    uint16_t flags;
    uint32_t crc;
    uint64_t packed, size, offset;
  };
  struct EndDeflate {
    void operator()(z_stream_s* z) const;
  };
  Zip(process::Fd fd, std::unique_ptr<z_stream_s, EndDeflate> z) : fd_(std::move(fd)), z_(std::move(z)) {}
  Status write(std::string_view bytes);

  process::Fd fd_;
  std::unique_ptr<z_stream_s, EndDeflate> z_;
  uint64_t offset_ = 0;  // bytes written so far
  std::vector<Entry> entries_;
};

struct Made {
  std::string path;  // the vault as given, joined with .tarn/backups/<name>
  size_t files = 0;  // entries written
};

// Packs the vault's memory texts into memory-<%Y%m%d-%H%M%S>.zip, named from
// the local time now_ns. Files that cannot be read are passed over.
Result<Made> memory_backup(const std::string& vault, int64_t now_ns);

void register_commands(dispatch::Table& t);

}  // namespace tarn::backup
