// The vault snapshot: every note of a project's departments, its journal and
// layout, read afresh on each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"

namespace tarn::snapshot {

// The JSON values of one journal line, read one after another; `why` gets
// the reader's message at the first error, if any.
std::vector<Json> read_values(std::string_view line, std::string& why);

// {notes, journal, layout, broken, read_at} of the project folder dir, with
// now_ns as the time of reading. Never fails.
Json vault_read(const std::string& dir, int64_t now_ns);

void register_commands(dispatch::Table& t);

}  // namespace tarn::snapshot
