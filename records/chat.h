// Chat events: the record every agent turn streams to the front end, and its
// one emitter. emit_chat hides the turn's stored secrets, keeps the turn's
// live record for the sync engine, and sends the event as `tarn://chat`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/json.h"
#include "app/result.h"
#include "records/codec.h"

namespace tarn::app {
class Handle;
}

namespace tarn::chat {

// One line of a file diff: op "+" added, "-" removed, " " unchanged, "…" a
// run of unchanged lines left out (its text empty).
struct Line {
  std::string op;
  std::string text;
  bool operator==(const Line&) const = default;
};

// One step of a plan; status as the agent tool reports it.
struct PlanItem {
  std::string text;
  std::string status;
  bool operator==(const PlanItem&) const = default;
};

const codec::Record<Line>& record_of(const Line*);
const codec::Record<PlanItem>& record_of(const PlanItem*);

// The progress of an agent turn, one of 22 kinds. Every kind has `room`, the
// department key, first; the JSON form is {"kind": tag, "room": …, fields…}
// with the tag the kind's name in lower case ("tooldone").
struct ChatEvent {
  struct Tool { std::string room, name, what, id, input; bool operator==(const Tool&) const = default; };
  struct ToolDone { std::string room, id; bool ok = false; std::string out; bool operator==(const ToolDone&) const = default; };
  struct Plan { std::string room; std::vector<PlanItem> items; bool operator==(const Plan&) const = default; };
  struct Sub { std::string room, parent, what; bool operator==(const Sub&) const = default; };
  struct Crew { std::string room, id, what, state; bool operator==(const Crew&) const = default; };
  struct Lowered { std::string room, why; bool operator==(const Lowered&) const = default; };
  struct Think { std::string room, text; bool operator==(const Think&) const = default; };
  struct Delta { std::string room, text; bool operator==(const Delta&) const = default; };
  struct Now { std::string room, text; bool operator==(const Now&) const = default; };
  struct Line { std::string room, text; bool bad = false; bool operator==(const Line&) const = default; };
  struct Window { std::string room; uint64_t used = 0, cap = 0; bool operator==(const Window&) const = default; };
  struct Needs { std::string room, text; bool operator==(const Needs&) const = default; };
  struct Made { std::string room, path, how; bool operator==(const Made&) const = default; };
  struct Drawing { std::string room; bool operator==(const Drawing&) const = default; };
  struct Done {
    std::string room;
    uint64_t ms = 0, tokens = 0, cached = 0;
    double cost = 0;
    std::string said;
    bool stopped = false;
    std::string turn;
    bool operator==(const Done&) const = default;
  };
  struct Error { std::string room, message; bool operator==(const Error&) const = default; };
  struct Permit {
    std::string room, id, tool, path, what;
    std::vector<chat::Line> diff;
    bool existed = false;
    bool operator==(const Permit&) const = default;
  };
  struct Context {
    std::string room;
    uint64_t used = 0, cap = 0, kept = 0, total = 0;
    std::optional<uint64_t> talk, talk_used;  // the only optional fields
    std::string unit;
    bool operator==(const Context&) const = default;
  };
  struct Swapped { std::string room, want, got; bool operator==(const Swapped&) const = default; };
  struct Taken { std::string room, id, text; bool operator==(const Taken&) const = default; };
  struct Withdrawn { std::string room, id; bool ok = false; bool operator==(const Withdrawn&) const = default; };
  struct Quota {
    std::string room, provider;
    double used = 0;
    int64_t resets = 0;
    std::string window;
    bool overage = false;
    std::string status;
    bool operator==(const Quota&) const = default;
  };

  // Declaration order: the order of the tags in the reader's failure text.
  std::variant<Tool, ToolDone, Plan, Sub, Crew, Lowered, Think, Delta, Now, Line, Window, Needs,
               Made, Drawing, Done, Error, Permit, Context, Swapped, Taken, Withdrawn, Quota>
      v;

  ChatEvent() = default;
  template <class K>
    requires std::is_constructible_v<decltype(v), K&&> && (!std::is_same_v<std::decay_t<K>, ChatEvent>)
  ChatEvent(K&& kind) : v(std::forward<K>(kind)) {}

  // The kind's tag: "tool", "tooldone", ….
  std::string_view tag() const;
  bool operator==(const ChatEvent&) const = default;
};

// {"kind": tag, then the kind's fields in order}; `talk` and `talk_used` are
// left out when absent, a float that is not finite is written as null.
Json chat_event_to_json(const ChatEvent& e);
// The strict reader of that form (a JSON object only). Keys that name no
// field of the kind ("at" among them) are passed over.
Result<ChatEvent> chat_event_from_json(const Json& v);

// ---- the emitter -------------------------------------------------------------

// One stored key of a department: the variable's name and its value.
using Secret = std::pair<std::string, std::string>;

// Replaces, in every string of v at any depth (object keys are left alone),
// each occurrence of a secret value of 6 or more characters by
// "[key <name>]", pairs taken in order. A value holding a quote, a
// backslash or a control character is also hidden in its JSON-escaped form,
// as it stands inside a tool's JSON input.
void hide_secrets(Json& v, const std::vector<Secret>& pairs);
// The same replacement on one text.
void hide_in_text(std::string& s, const std::vector<Secret>& pairs);

// The live record of a running turn, as the sync engine publishes it.
struct LiveTurn {
  bool busy = true;
  int64_t since = 0;  // Unix ms when the record was made
  std::string model;
  std::string doing;
  uint64_t steps = 0;  // Tool events since the record was made
  std::string text;    // answer since the last tool call, its last 4,000 characters
  std::string said;    // answer that stood before the last tool call
  std::vector<PlanItem> plan;
  bool operator==(const LiveTurn&) const = default;
};

// {"busy","since","model","doing","steps","text","said","plan"}; "plan" only
// when the plan is not empty.
Json live_turn_to_json(const LiveTurn& t);

// Sends one event of the turn `key` to every window as `tarn://chat`, with
// the payload {"at": key, "kind": …, "room": …, fields…}. Hides the turn's
// registered secrets first and updates its live record. Never fails; callable
// from any thread.
void emit_chat(app::Handle& app, std::string_view key, ChatEvent e);

// For the turn runner, when a turn starts, in this order:
// the model the turn was asked to run with (replaces an earlier entry);
void note_turn_model(std::string_view key, std::string model);
// drops the key's live record, so the turn's first event starts a fresh one;
void clear_live_turn(std::string_view key);
// the department keys the child receives; an empty list removes the entry.
void register_turn_secrets(std::string_view key, std::vector<Secret> pairs);
// After the turn's last event, or when it fails to start.
void forget_turn_secrets(std::string_view key);

// A copy of the key's live record, or nothing when the turn has none.
std::optional<LiveTurn> live_turn_snapshot(std::string_view key);

}  // namespace tarn::chat
