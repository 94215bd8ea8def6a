// Memory files: a department's long-lived markdown topic files in memory/,
// their sections, ghost marks and the record of when each line appeared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/result.h"
#include "records/note.h"

namespace tarn::memory {

namespace fs = std::filesystem;
using Marks = std::map<std::string, std::string>;

// "Home" exactly, or 1 to 48 of a-z, 0-9 and "-" starting with a letter or digit.
bool valid_memory_name(std::string_view name);
// Not empty and without "/", "\" or ".".
bool valid_room_path(std::string_view room);
// The display title: "entities" is "Who and what", "big-plans" is "Big plans".
std::string memory_title(std::string_view name);
// <dir>/<room>/memory/<name>.md, or why not.
Result<fs::path> memory_file_path(const std::string& dir, const std::string& room,
                                  const std::string& name);
// Replaces the file whole through a temporary file.
Status write_memory_file(const std::string& dir, const std::string& room, const std::string& name,
                         std::string_view text);
// Whether <room_dir>/memory/Home.md is a file.
bool memory_in_files(const fs::path& room_dir);

// ghosts.json: name -> time marked; empty when missing or unreadable.
Marks read_ghosts(const fs::path& room_dir);
Status write_ghosts(const fs::path& room_dir, const Marks& marks);

// One note per memory file, in name order, with `used` from the map and
// `born` from born.json, which this read brings up to date (now_ns is the
// present). Never fails: a fault only leaves something out.
std::vector<note::Note> read_memory_notes(const fs::path& room_dir, const std::string& room,
                                          const std::map<std::string, std::string>& used,
                                          int64_t now_ns);

// Writes the section "## title" (replacing the first of that title, else
// appending one). A file that exists but does not read as UTF-8 is refused.
Status memory_append(const std::string& dir, const std::string& room, const std::string& name,
                     const std::string& title, const std::string& body, const std::string& foot);
// Removes every section of the title, keeping the first one's body in
// .tarn/forgotten.md.
Status memory_section_drop(const std::string& dir, const std::string& room,
                           const std::string& name, const std::string& title, int64_t now_ns);
// Marks (on) or unmarks the file as a ghost; a mark keeps its first time.
Status memory_ghost(const std::string& dir, const std::string& room, const std::string& name,
                    bool on, int64_t now_ns);
// Deletes the files marked a day or more before now; answers their names.
Result<std::vector<std::string>> memory_sweep(const std::string& dir, const std::string& room,
                                              int64_t now_ns);

void register_commands(dispatch::Table& t);

}  // namespace tarn::memory
