/*
 * Describes chat events to the codec and sends them to the front end under a turn's key. On its
 * way out an event first has the turn's registered secrets replaced, then updates the live summary
 * of that turn, and is then emitted as JSON. Secrets, model names and live summaries sit in three
 * process-wide tables, each with its own mutex. Secrets and the model must be registered before
 * the turn's first event to take effect on it.
 */
#include "records/chat.h"

#include <map>
#include <mutex>

#include "app/app.h"
#include "app/clock.h"
#include "records/forms.h"

namespace tarn::chat {

using codec::field;
using codec::record;
using E = ChatEvent;

// The codec finds a type's description through this overload; the pointer only selects the type
// and is not read. The record is built on the first call and shared afterwards.
const codec::Record<Line>& record_of(const Line*) {
  static const auto r = record<Line>("Line", {field("op", &Line::op), field("text", &Line::text)});
  return r;
}

const codec::Record<PlanItem>& record_of(const PlanItem*) {
  static const auto r = record<PlanItem>(
      "PlanItem", {field("text", &PlanItem::text), field("status", &PlanItem::status)});
  return r;
}

// The kinds are variants of one union: read only from the union's object.
template <class T>
static codec::Record<T> kind(std::string name, std::vector<codec::FieldDef<T>> fields) {
  // The prefix keeps the variants apart from plain records of the same name: ChatEvent::Line is
  // not the Line above.
  auto r = record<T>("ChatEvent::" + std::move(name), std::move(fields), false);
  r.variant = true;
  return r;
}

// Defines record_of for one variant. #T supplies the name as text, so TARN_KIND(Tool, ...)
// describes E::Tool as "ChatEvent::Tool".
#define TARN_KIND(T, ...)                                 \
  const codec::Record<E::T>& record_of(const E::T*) {     \
    static const auto r = kind<E::T>(#T, {__VA_ARGS__}); \
    return r;                                             \
  }

TARN_KIND(Tool, field("room", &E::Tool::room), field("name", &E::Tool::name),
          field("what", &E::Tool::what), field("id", &E::Tool::id), field("input", &E::Tool::input))
TARN_KIND(ToolDone, field("room", &E::ToolDone::room), field("id", &E::ToolDone::id),
          field("ok", &E::ToolDone::ok), field("out", &E::ToolDone::out))
TARN_KIND(Plan, field("room", &E::Plan::room), field("items", &E::Plan::items))
TARN_KIND(Sub, field("room", &E::Sub::room), field("parent", &E::Sub::parent),
          field("what", &E::Sub::what))
TARN_KIND(Crew, field("room", &E::Crew::room), field("id", &E::Crew::id),
          field("what", &E::Crew::what), field("state", &E::Crew::state))
TARN_KIND(Lowered, field("room", &E::Lowered::room), field("why", &E::Lowered::why))
TARN_KIND(Think, field("room", &E::Think::room), field("text", &E::Think::text))
TARN_KIND(Delta, field("room", &E::Delta::room), field("text", &E::Delta::text))
TARN_KIND(Now, field("room", &E::Now::room), field("text", &E::Now::text))
TARN_KIND(Line, field("room", &E::Line::room), field("text", &E::Line::text),
          field("bad", &E::Line::bad))
TARN_KIND(Window, field("room", &E::Window::room), field("used", &E::Window::used),
          field("cap", &E::Window::cap))
TARN_KIND(Needs, field("room", &E::Needs::room), field("text", &E::Needs::text))
TARN_KIND(Made, field("room", &E::Made::room), field("path", &E::Made::path),
          field("how", &E::Made::how))
TARN_KIND(Drawing, field("room", &E::Drawing::room))
TARN_KIND(Done, field("room", &E::Done::room), field("ms", &E::Done::ms),
          field("tokens", &E::Done::tokens), field("cached", &E::Done::cached),
          field("cost", &E::Done::cost), field("said", &E::Done::said),
          field("stopped", &E::Done::stopped), field("turn", &E::Done::turn))
TARN_KIND(Error, field("room", &E::Error::room), field("message", &E::Error::message))
TARN_KIND(Permit, field("room", &E::Permit::room), field("id", &E::Permit::id),
          field("tool", &E::Permit::tool), field("path", &E::Permit::path),
          field("what", &E::Permit::what), field("diff", &E::Permit::diff),
          field("existed", &E::Permit::existed))
TARN_KIND(Context, field("room", &E::Context::room), field("used", &E::Context::used),
          field("cap", &E::Context::cap), field("kept", &E::Context::kept),
          field("total", &E::Context::total), field("talk", &E::Context::talk),
          field("talk_used", &E::Context::talk_used), field("unit", &E::Context::unit))
TARN_KIND(Swapped, field("room", &E::Swapped::room), field("want", &E::Swapped::want),
          field("got", &E::Swapped::got))
TARN_KIND(Taken, field("room", &E::Taken::room), field("id", &E::Taken::id),
          field("text", &E::Taken::text))
TARN_KIND(Withdrawn, field("room", &E::Withdrawn::room), field("id", &E::Withdrawn::id),
          field("ok", &E::Withdrawn::ok))
TARN_KIND(Quota, field("room", &E::Quota::room), field("provider", &E::Quota::provider),
          field("used", &E::Quota::used), field("resets", &E::Quota::resets),
          field("window", &E::Quota::window), field("overage", &E::Quota::overage),
          field("status", &E::Quota::status))

#undef TARN_KIND

const codec::Union& union_of(const ChatEvent*) {
  // The tags must stand in the order of the alternatives in the ChatEvent variant, because tag()
  // picks one by the variant's index: 0 gives "tool", 7 gives "delta". A kind added in only one
  // place, or in another position, would mislabel events or read past the list.
  static const codec::Union u{
      "ChatEvent",
      "kind",
      {"tool", "tooldone", "plan", "sub", "crew", "lowered", "think", "delta", "now", "line",
       "window", "needs", "made", "drawing", "done", "error", "permit", "context", "swapped",
       "taken", "withdrawn", "quota"}};
  return u;
}

std::string_view ChatEvent::tag() const { return union_of(this).tags[v.index()]; }

Json chat_event_to_json(const ChatEvent& e) { return codec::to_json(e); }

Result<ChatEvent> chat_event_from_json(const Json& v) {
  // Only an object holds an event; the union's reader says so in its words.
  return codec::from_json<ChatEvent>(v);
}

// ---- hiding ------------------------------------------------------------------

namespace {

// Characters, not bytes: UTF-8 continuation bytes do not count.
size_t char_count(std::string_view s) {
  size_t n = 0;
  // A continuation byte has the form 10xxxxxx, so "é" (C3 A9) counts once, for its first byte.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Every non-overlapping occurrence, left to right.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // An empty search text matches at every position without moving forward, so the loop below would
  // not end.
  if (what.empty()) return;
  size_t at = s.find(what);
  if (at == std::string::npos) return;
  std::string out;
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    out += with;
    // The search goes on behind the match in the old text, so inserted text is not searched again
    // and a replacement that contains the search text cannot loop.
    from = at + what.size();
    at = s.find(what, from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

}  // namespace

// Works in place, pair by pair, so a later value is looked for in text that already holds the
// earlier marks. When one value contains another, the order of the pairs decides which mark
// appears.
void hide_in_text(std::string& s, const std::vector<Secret>& pairs) {
  for (const auto& [name, value] : pairs) {
    // Values of fewer than six characters are left as they stand. The count is in characters: five
    // accented letters are skipped although they take ten bytes.
    if (char_count(value) < 6) continue;
    std::string mark = "[key " + name + "]";
    replace_all(s, value, mark);
    // A tool's input is JSON text, where a quote, a backslash or a control
    // character of the value stands escaped; that form must not show the
    // secret either.
    std::string escaped = json::compact(Json(value));
    // Drops the quotes that the JSON form puts around the value. The value pass"word is then also
    // searched for as pass\"word.
    std::string_view inner = std::string_view(escaped).substr(1, escaped.size() - 2);
    // When nothing needed escaping the two forms are equal, and the pass above has already dealt
    // with it.
    if (inner != value) replace_all(s, inner, mark);
  }
}

// Changes the strings inside v directly; a caller that needs the original must copy it first.
void hide_secrets(Json& v, const std::vector<Secret>& pairs) {
  codec::Codec<Json>::texts(v, [&](std::string& s) { hide_in_text(s, pairs); });
}

// ---- the three tables --------------------------------------------------------

namespace {

// Lock order where two are held: live_turns, then turn_models.

struct SecretsTable {
  // The transparent comparison of the map lets find take a string_view without building a string;
  // inserts still need one.
  std::mutex lock;  // guards map
  std::map<std::string, std::vector<Secret>, std::less<>> map;
};
struct ModelsTable {
  std::mutex lock;  // guards map
  std::map<std::string, std::string, std::less<>> map;
};
struct LiveTable {
  std::mutex lock;  // guards map
  std::map<std::string, LiveTurn, std::less<>> map;
};

// Each table is a local static, created safely on first use from any thread, so it does not depend
// on the start-up order of other globals. Callers must take the lock before touching the map.
SecretsTable& turn_secrets() {
  static SecretsTable t;
  return t;
}
ModelsTable& turn_models() {
  static ModelsTable t;
  return t;
}
LiveTable& live_turns() {
  static LiveTable t;
  return t;
}

// Keeps the last n characters of s.
void keep_last_chars(std::string& s, size_t n) {
  size_t count = char_count(s);
  if (count <= n) return;
  // Skips whole characters from the front and stops at the first byte of the first one to keep.
  // For "aébc" and n = 2, drop is 2: "a" and the two bytes of "é" go, and "bc" stays. The cut
  // cannot fall inside a character.
  size_t drop = count - n, i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (drop == 0) break;
      --drop;
    }
    ++i;
  }
  s.erase(0, i);
}

// Folds one event into the summary for its key. The first event opens the entry, later ones change
// it, and Done or Error removes it. Kinds without a branch below still open an entry, which marks
// the turn as running. The live lock is held throughout, so a snapshot does not see a half-applied
// event.
void update_live(std::string_view key, const ChatEvent& e) {
  auto& live = live_turns();
  std::lock_guard g(live.lock);
  if (std::holds_alternative<E::Done>(e.v) || std::holds_alternative<E::Error>(e.v)) {
    if (auto it = live.map.find(key); it != live.map.end()) live.map.erase(it);
    // The model note goes along with the turn, so the next turn under this key does not inherit
    // it. The models lock is taken while the live lock is held, as the lock order demands.
    auto& models = turn_models();
    std::lock_guard gm(models.lock);
    if (auto it = models.map.find(key); it != models.map.end()) models.map.erase(it);
    return;
  }
  auto it = live.map.find(key);
  if (it == live.map.end()) {
    LiveTurn t;
    t.since = clock::now_ms();
    {
      auto& models = turn_models();
      std::lock_guard gm(models.lock);
      // The model is copied once, when the entry opens. A model noted later does not change a turn
      // that is already listed.
      if (auto m = models.map.find(key); m != models.map.end()) t.model = m->second;
    }
    it = live.map.emplace(std::string(key), std::move(t)).first;
  }
  LiveTurn& t = it->second;
  if (auto* tool = std::get_if<E::Tool>(&e.v)) {
    // A tool call closes the text written so far: it becomes the last thing said, and new text
    // starts empty. Blank text is not moved, so several tools in a row keep the earlier words in
    // said.
    if (!forms::is_blank(t.text)) {
      t.said = std::move(t.text);
      // A moved-from string has no specified content, so it is cleared before deltas are appended
      // again.
      t.text.clear();
    }
    t.doing = tool->what;
    ++t.steps;
  } else if (auto* plan = std::get_if<E::Plan>(&e.v)) {
    // Each plan event carries the full list, which replaces the old one.
    t.plan = plan->items;
  } else if (auto* delta = std::get_if<E::Delta>(&e.v)) {
    t.text += delta->text;
    // Only the tail is kept, so a long answer does not grow the summary without bound. After 3990
    // characters a delta of 30 drops the oldest 20.
    keep_last_chars(t.text, 4000);
  } else if (auto* now = std::get_if<E::Now>(&e.v)) {
    // An empty note leaves the previous activity in place.
    if (!now->text.empty()) t.doing = now->text;
  }
}

}  // namespace

Json live_turn_to_json(const LiveTurn& t) {
  Json o = Json::object();
  o["busy"] = t.busy;
  o["since"] = t.since;
  o["model"] = t.model;
  o["doing"] = t.doing;
  o["steps"] = t.steps;
  o["text"] = t.text;
  o["said"] = t.said;
  // The key is absent, not an empty list, when there is no plan.
  if (!t.plan.empty()) o["plan"] = codec::to_json(t.plan);
  return o;
}

// To be called before the turn's first event, since update_live reads the note when it opens the
// entry. A second call for the same key replaces the first.
void note_turn_model(std::string_view key, std::string model) {
  auto& t = turn_models();
  std::lock_guard g(t.lock);
  t.map.insert_or_assign(std::string(key), std::move(model));
}

// Removes the summary only; a noted model and registered secrets stay. An unknown key is ignored.
void clear_live_turn(std::string_view key) {
  auto& t = live_turns();
  std::lock_guard g(t.lock);
  if (auto it = t.map.find(key); it != t.map.end()) t.map.erase(it);
}

// Replaces the whole list for the key and does not merge. An empty list removes the entry, which
// has the same effect as forget_turn_secrets.
void register_turn_secrets(std::string_view key, std::vector<Secret> pairs) {
  auto& t = turn_secrets();
  std::lock_guard g(t.lock);
  if (pairs.empty()) {
    if (auto it = t.map.find(key); it != t.map.end()) t.map.erase(it);
    return;
  }
  t.map.insert_or_assign(std::string(key), std::move(pairs));
}

void forget_turn_secrets(std::string_view key) {
  auto& t = turn_secrets();
  std::lock_guard g(t.lock);
  if (auto it = t.map.find(key); it != t.map.end()) t.map.erase(it);
}

std::optional<LiveTurn> live_turn_snapshot(std::string_view key) {
  auto& t = live_turns();
  std::lock_guard g(t.lock);
  auto it = t.map.find(key);
  if (it == t.map.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller can use it while further events arrive.
  return it->second;
}

void emit_chat(app::Handle& app, std::string_view key, ChatEvent e) {
  std::vector<Secret> pairs;
  {
    auto& t = turn_secrets();
    std::lock_guard g(t.lock);
    // Copies the pairs so that the lock is not held during the search and replacement, nor while
    // update_live takes the other locks.
    if (auto it = t.map.find(key); it != t.map.end()) pairs = it->second;
  }
  if (!pairs.empty()) {
    // Hiding works on the JSON form, which also reaches strings nested in a tool's input, and the
    // result is read back so that the summary receives the hidden event too.
    Json j = chat_event_to_json(e);
    hide_secrets(j, pairs);
    auto back = chat_event_from_json(j);
    if (back.ok()) {
      e = std::move(back).value();
    } else {
      // The hidden form does not read back (a float that is not finite, or a
      // value that is part of the tag): hide in the event's own texts.
      codec::for_each_text(e, [&](std::string& s) { hide_in_text(s, pairs); });
    }
  }
  update_live(key, e);
  Json payload = Json::object();
  payload["at"] = std::string(key);
  Json body = chat_event_to_json(e);
  // The event's own fields are laid flat beside "at", so a delta arrives with at, room and text on
  // one level. A kind with a field named "at" would overwrite the key.
  for (auto it = body.begin(); it != body.end(); ++it) payload[it.key()] = std::move(it.value());
  app.emit("tarn://chat", payload);
}

}  // namespace tarn::chat
