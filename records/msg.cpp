/*
 * Turns chat messages into compact JSON and reads them back line by line from a log, with one
 * field table serving both directions.
 */
#include "records/msg.h"

namespace tarn::msg {

using codec::field;

// The order of the fields is the order of the written keys and also the positions of the array
// form, so a new field belongs at the end. The table is built once, on the first call.
const codec::Record<ChatMsg>& record_of(const ChatMsg*) {
  static const auto r = codec::record<ChatMsg>(
      "ChatMsg", {field("id", &ChatMsg::id), field("at", &ChatMsg::at), field("who", &ChatMsg::who),
                  field("text", &ChatMsg::text), field("model", &ChatMsg::model, codec::defaulted),
                  field("kind", &ChatMsg::kind, codec::defaulted),
                  field("made", &ChatMsg::made, codec::defaulted | codec::sort_keys),
                  field("asks", &ChatMsg::asks, codec::defaulted),
                  field("turn", &ChatMsg::turn, codec::defaulted)});
  return r;
}

void chat_msg_to_json(std::string& out, const ChatMsg& m) { codec::append(out, m); }

std::string chat_msgs_to_json(const std::vector<ChatMsg>& msgs) {
  std::string out = "[";
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i) out += ',';
    chat_msg_to_json(out, msgs[i]);
  }
  out += ']';
  return out;
}

std::optional<ChatMsg> chat_msg_from_json(std::string_view& rest) {
  while (!rest.empty()) {
    // On a last line without a line feed `nl` is npos. substr then takes everything, but nl + 1
    // would wrap to 0 and consume nothing, so the whole rest is removed instead.
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    // The line is already consumed, so a failed read just moves on to the next one.
    auto m = codec::from_text<ChatMsg>(line);
    if (m.ok()) return std::move(m).value();
  }
  return std::nullopt;
}

}  // namespace tarn::msg
