// Chat logs: one stored chat message per line, appended and never rewritten,
// read back from the end. Also the one id generator of messages and tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"
#include "records/msg.h"

namespace tarn::chatlog {

namespace fs = std::filesystem;
using msg::ChatMsg;

// An agent key: 1 to 32 bytes, the first a-z, the rest a-z, 0-9 or "-".
bool valid_agent_key(std::string_view key);
// "<room>" names <dir>/<room>/.tarn/chat.jsonl; "<room>#@<agent>" names
// <dir>/<room>/.tarn/agents/<agent>.jsonl (split at the first "#@").
Result<fs::path> chat_log_path(const fs::path& dir, std::string_view key);

// Appends one line and answers the new message's id. Empty `made` and
// `asks` and an empty `turn` count as absent.
Result<std::string> chat_log_append(const std::string& dir, std::string_view key,
                                    const std::string& who, const std::string& text,
                                    const std::optional<std::string>& model,
                                    const std::optional<std::string>& kind,
                                    const std::optional<std::vector<Json>>& made,
                                    const std::optional<std::string>& turn,
                                    const std::optional<std::vector<std::string>>& asks);

// The first window read from the end of a log, in bytes; it doubles until
// it holds enough.
inline constexpr uint64_t kFirstWindow = 40'960;
inline constexpr size_t kMaxMessages = 4'000;

// At least the last `tail` messages and the last `talk` plain ones, ending
// with the newest, at most 4,000 (tail 0: the whole log). Only a bad key is
// an error; a missing or unreadable log is the empty list.
Result<std::vector<ChatMsg>> chat_log_tail(const std::string& dir, std::string_view key,
                                           uint64_t tail, uint64_t talk);
// The messages of a log's text, in order; lines that do not read are passed over.
std::vector<ChatMsg> chat_log_parse(std::string_view text);

// "m_" + Unix ms in base 36 + one base-36 digit of the process-wide counter.
std::string new_message_id();
// The same with "t_".
std::string new_task_id();
// The id for a given time and counter value (what the two above build).
std::string make_id(std::string_view prefix, int64_t unix_ms, uint64_t counter);

void register_commands(dispatch::Table& t);

}  // namespace tarn::chatlog
