// Page carry: a copy of one department page, with the files it loads, its
// saved state and its ledger tables, into another department.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"

namespace tarn::carry {

namespace fs = std::filesystem;

// 1 to 40 bytes of a-z, 0-9 and "_", beginning with a letter.
bool valid_table_name(std::string_view s);

// The ledger tables one page file reads or writes, in the order found, no
// repeats: quoted first arguments of tarn.rows/add/edit/drop in script and
// HTML files, the "table" member of a .table file.
std::vector<std::string> page_tables(const fs::path& file);

// Copies a file (over one at the target) or a folder with everything in it.
// Symbolic links are neither followed nor copied. The error is the system's
// reason.
Status copy_tree(const fs::path& from, const fs::path& to);

// Copies page `id` of <from_dir>/<from_room> into <to_dir>/<to_room>, never
// over anything there; a failed copy removes what it had copied whole.
// Answers {files, rows: [[table, n]…], kept}.
Result<Json> page_carry(const std::string& from_dir, const std::string& from_room,
                        const std::string& id, const std::string& to_dir,
                        const std::string& to_room);

// page_carry.
void register_commands(dispatch::Table& t);

}  // namespace tarn::carry
