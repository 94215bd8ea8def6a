// Digest notes: summaries of a stretch of conversation, one note file with a
// YAML front matter each in <room>/.tarn/digests; and the use record.
#pragma once

#include <filesystem>
#include <string>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"
#include "records/note.h"

namespace tarn::notes {

namespace fs = std::filesystem;

// <room_dir>/.tarn/digests
fs::path digests_dir(const fs::path& room_dir);

// Reads a note file: "---", the YAML front matter, a "---" line, the body
// (trimmed). `used` and `born` stay absent.
Result<note::Note> read_front_matter(const fs::path& p);

// Stores a digest note and answers the file's path.
Result<std::string> note_write(const std::string& dir, const note::Note& n);
// Removes a digest note; a memory-file note is refused with the ghost hint.
Status note_drop(const std::string& dir, const std::string& room, const std::string& id);
// Records the note's use at now_ns in <room>/.tarn/used.json.
Status note_used(const std::string& dir, const std::string& room, const std::string& id,
                 int64_t now_ns);

void register_commands(dispatch::Table& t);

}  // namespace tarn::notes
