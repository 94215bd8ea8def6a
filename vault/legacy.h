// Legacy notes: the older one-file-per-note memory in <room>/notes, listed
// for the front end and carried over into memory topic files and digests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"
#include "records/note.h"

namespace tarn::legacy {

// Archived notes folders in a department's .tarn begin with this.
inline constexpr std::string_view kArchivePrefix = "notes-v1";

// The local time as "%Y%m%d-%H%M%S", for names of archives and backups.
std::string archive_stamp(int64_t unix_ns);

// The memory file a non-digest note moves to: Home when pinned, else by kind.
std::string topic_of(const note::Front& f);
// The note as a section of its topic file, with its foot line.
std::string section_of(const note::Note& n);

struct Listing {
  bool home = false;  // the department keeps its memory in files
  std::vector<note::Note> notes;  // by `created`, byte order
};
// The department's legacy notes; none when notes/ is missing or unlistable.
Result<Listing> memory_legacy(const std::string& dir, const std::string& room);
// The listing as the front end reads it.
Json listing_json(const Listing& l);

struct Migrated {
  std::vector<std::string> files;  // "memory/<topic>.md", as written
  int64_t notes = 0, digests = 0, ghosts = 0;
};
// Copies the digests to .tarn/digests, writes the other notes as topic files
// when write_files and the department has no memory/Home.md yet, and moves
// notes/ away to .tarn/notes-v1 (time-stamped from now_ns when taken).
Result<Migrated> memory_migrate(const std::string& dir, const std::string& room, bool write_files,
                                int64_t now_ns);

void register_commands(dispatch::Table& t);

}  // namespace tarn::legacy
