// What belongs to a project rather than a department: its journal, its
// screen layout, and the feed of recent talk across projects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"
#include "records/msg.h"

namespace tarn::project {

// Appends the entry (object keys in ascending order) as one line of
// <dir>/journal.jsonl.
Status journal_append(const std::string& dir, const Json& entry);

// Whether v is an object whose every value is an array of two numbers.
bool is_layout(const Json& v);
// Writes <dir>/.tarn/layout.json whole; nothing for an empty dir.
// REQUIRES: is_layout(layout)
Status layout_write(const std::string& dir, const Json& layout);

// The feed items of one entry's messages: plain ones by the owner or by the
// department named after the entry's "/", at or after `since`.
std::vector<Json> feed_items(const std::string& entry, const std::vector<msg::ChatMsg>& msgs,
                             int64_t since);
// The items of every entry "<project>/<room>", oldest first. Never fails.
Json projects_feed(const std::string& vault, const std::vector<std::string>& at, int64_t since);

void register_commands(dispatch::Table& t);

}  // namespace tarn::project
