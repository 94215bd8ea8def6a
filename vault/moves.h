// Reshaping the vault: departments moved between the vault root and a
// project, and the engineer's notes handed to the chief.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/result.h"

namespace tarn::moves {

// Moves <dir>/<project>/<room> up to <dir>/<room>. False when the source is
// no folder or the target is taken; both then stay as they were.
Result<bool> vault_lift(const std::string& dir, const std::string& project, const std::string& room);

// Moves each <dir>/<name> that exists into <dir>/<project>/<name> unless that
// is taken; answers the names moved. A failed move stops the rest.
Result<std::vector<std::string>> vault_migrate(const std::string& dir, const std::string& project,
                                               const std::vector<std::string>& names);

// The note with its header's id and room lines made the chief's: every line
// before the first later "---" line that starts "id:" or "room:" after its
// indent. Lines end in "\n".
std::string chief_header(std::string_view note, std::string_view id);

// Copies the engineer's notes into the chief's notes as new names
// (engineer-x becomes chief-x), never over a note already there; nothing when
// the chief keeps its memory in files. Answers how many were written.
Result<int64_t> engineer_retire(const std::string& dir);

void register_commands(dispatch::Table& t);

}  // namespace tarn::moves
