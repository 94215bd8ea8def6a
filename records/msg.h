// The stored chat message: one line of a chat log, one item of the message
// lists that the front end reads and the sync engine exchanges.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "records/codec.h"

namespace tarn::msg {

struct ChatMsg {
  std::string id;    // "m_", the time, one counter digit
  std::string at;    // local RFC 3339 time, set when the log appends
  std::string who;   // "owner", or the writer's key
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> kind;  // absent: plain conversation
  std::optional<std::vector<Json>> made;  // any JSON values; objects written key-sorted
  std::optional<std::vector<std::string>> asks;
  std::optional<std::string> turn;
  bool operator==(const ChatMsg&) const = default;
};

const codec::Record<ChatMsg>& record_of(const ChatMsg*);

// Appends the message as compact JSON (no line feed): "id", "at", "who",
// "text", then "model", "kind", "made", "asks", "turn" each when present.
void chat_msg_to_json(std::string& out, const ChatMsg& m);
// "[", the messages separated by ",", "]"; "[]" for none.
std::string chat_msgs_to_json(const std::vector<ChatMsg>& msgs);

// The next message held by the lines of `rest`, which it consumes; nothing
// when the text is exhausted. Blank lines and lines that do not read as a
// message (cut off, not JSON, a field missing, twice or of the wrong type)
// are passed over silently. "\r\n" ends a line like "\n".
std::optional<ChatMsg> chat_msg_from_json(std::string_view& rest);

}  // namespace tarn::msg
