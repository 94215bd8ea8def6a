/*
 * Reads and writes notes: the front part as YAML, the whole note as a JSON object. Both readers
 * and the JSON writer work from the same field tables, while the YAML writer spells out its keys
 * by hand. A field added to a table must therefore also be added to that writer, or it is lost
 * when the front part is saved as YAML.
 */
#include "records/note.h"

#include "records/yaml.h"

namespace tarn::note {

using codec::field;

const codec::Record<Source>& record_of(const Source*) {
  static const auto r = codec::record<Source>(
      "Source", {field("msg", &Source::msg), field("at", &Source::at), field("via", &Source::via),
                 field("model", &Source::model)});
  return r;
}

const codec::Record<Ledger>& record_of(const Ledger*) {
  static const auto r = codec::record<Ledger>(
      "Ledger", {field("table", &Ledger::table), field("where", &Ledger::where)});
  return r;
}

const codec::Record<Window>& record_of(const Window*) {
  static const auto r = codec::record<Window>(
      "Window", {field("from", &Window::from), field("to", &Window::to),
                 field("messages", &Window::messages)});
  return r;
}

// `source` may be missing on reading. `links` may be too, and it is also left out on writing when
// empty.
const codec::Record<Front>& record_of(const Front*) {
  static const auto r = codec::record<Front>(
      "Front",
      {field("id", &Front::id), field("room", &Front::room), field("kind", &Front::kind),
       field("title", &Front::title), field("created", &Front::created),
       field("updated", &Front::updated), field("source", &Front::source, codec::defaulted),
       field("confidence", &Front::confidence), field("pin", &Front::pin),
       field("links", &Front::links, codec::defaulted | codec::omit_empty),
       field("project", &Front::project), field("drop_at", &Front::drop_at),
       field("supersedes", &Front::supersedes), field("ledger", &Front::ledger),
       field("window", &Front::window)});
  return r;
}

const codec::Record<Note>& record_of(const Note*) {
  // The table is put together in steps, so a lambda builds it and the static keeps the result from
  // the first call on.
  static const auto r = [] {
    std::vector<codec::FieldDef<Note>> fields;
    // The null pointer is never followed; its type just selects the overload that returns the
    // table of Front. The front's fields come first, so they are written before body, used and
    // born.
    codec::embed(fields, &Note::front, record_of(static_cast<const Front*>(nullptr)));
    fields.push_back(field("body", &Note::body, codec::defaulted));
    fields.push_back(field("used", &Note::used));
    fields.push_back(field("born", &Note::born));
    // Front is embedded flat: a note is read from its object only.
    return codec::record<Note>("Note", std::move(fields), false);
  }();
  return r;
}

Result<Note> note_from_json(const Json& v) { return codec::from_json<Note>(v); }
Json note_to_json(const Note& n) { return codec::to_json(n); }
Result<Ledger> ledger_from_json(const Json& v) { return codec::from_json<Ledger>(v); }
Result<Window> window_from_json(const Json& v) { return codec::from_json<Window>(v); }

// Feeds YAML tokens to the codec's reader, so YAML and JSON input obey the same field tables.
template <class T>
static Result<T> from_yaml(std::string_view text) {
  TARN_TRY(codec::Tokens t, yaml::tokenize(text));
  return codec::read<T>(t);
}

Result<Front> front_from_yaml(std::string_view text) { return from_yaml<Front>(text); }
Result<Ledger> ledger_from_yaml(std::string_view text) { return from_yaml<Ledger>(text); }
Result<Window> window_from_yaml(std::string_view text) { return from_yaml<Window>(text); }

// The keys follow the order of the Front table. Optional values that are absent leave no line.
Result<std::string> front_to_yaml(const Front& f) {
  std::string out;
  auto opt = [&](std::string_view key, const std::optional<std::string>& v) {
    if (v) yaml::write_text(out, 0, key, *v);
  };
  yaml::write_text(out, 0, "id", f.id);
  yaml::write_text(out, 0, "room", f.room);
  yaml::write_text(out, 0, "kind", f.kind);
  yaml::write_text(out, 0, "title", f.title);
  yaml::write_text(out, 0, "created", f.created);
  opt("updated", f.updated);
  // A bare "source:" with nothing below it would be null in YAML, not an empty list, so the empty
  // case is written as [].
  if (f.source.empty()) {
    yaml::write_raw(out, 0, "source", "[]");
  } else {
    out += "source:\n";
    for (const auto& s : f.source) {
      // The dash goes with the first key and opens the list item; at, via and model follow as
      // further keys of that same item.
      yaml::write_text(out, 2, "msg", s.msg, "- ");
      yaml::write_text(out, 2, "at", s.at);
      yaml::write_text(out, 2, "via", s.via);
      if (s.model) yaml::write_text(out, 2, "model", *s.model);
    }
  }
  opt("confidence", f.confidence);
  // The first test asks whether there is a value, the second what it is: a pin set to false is
  // still written.
  if (f.pin) yaml::write_raw(out, 0, "pin", *f.pin ? "true" : "false");
  // Unlike `source`, an empty list drops the key, which matches omit_empty in the table.
  if (!f.links.empty()) {
    out += "links:\n";
    for (const auto& l : f.links) yaml::write_item(out, 0, l);
  }
  opt("project", f.project);
  opt("drop_at", f.drop_at);
  opt("supersedes", f.supersedes);
  if (f.ledger) {
    out += "ledger:\n";
    yaml::write_text(out, 2, "table", f.ledger->table);
    yaml::write_text(out, 2, "where", f.ledger->where);
  }
  if (f.window) {
    out += "window:\n";
    yaml::write_text(out, 2, "from", f.window->from);
    yaml::write_text(out, 2, "to", f.window->to);
    // The count is written raw, as a plain number, since it is not text like the two fields before
    // it.
    yaml::write_raw(out, 2, "messages", std::to_string(f.window->messages));
  }
  return out;
}

}  // namespace tarn::note
