// Note records: the front matter of a note file (`Front`, with its parts
// `Source`, `Ledger` and `Window`) and `Note`, the JSON form that carries a
// front matter with its body between the front end and the back end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "app/result.h"
#include "records/codec.h"

namespace tarn::note {

// One origin of a note.
struct Source {
  std::string msg;  // the chat message the note came from
  std::string at;
  std::string via;  // "owner", or the kind of model that made it
  std::optional<std::string> model;
  bool operator==(const Source&) const = default;
};

// A ledger table and which of its rows the note speaks of.
struct Ledger {
  std::string table;
  std::string where;
  bool operator==(const Ledger&) const = default;
};

// The stretch of conversation that a digest covers.
struct Window {
  std::string from;  // id of the first message
  std::string to;    // id of the last message
  uint32_t messages = 0;
  bool operator==(const Window&) const = default;
};

// The front matter of a note file. Texts stay exactly as read.
struct Front {
  std::string id, room, kind, title, created;
  std::optional<std::string> updated;
  std::vector<Source> source;
  std::optional<std::string> confidence;
  std::optional<bool> pin;
  std::vector<std::string> links;
  std::optional<std::string> project;
  std::optional<std::string> drop_at;
  std::optional<std::string> supersedes;
  std::optional<Ledger> ledger;
  std::optional<Window> window;
  bool operator==(const Front&) const = default;
};

// A note as JSON: the keys of Front at the top level, then body, used, born.
struct Note {
  Front front;
  std::string body;
  std::optional<std::string> used;
  std::optional<std::map<std::string, std::string>> born;
  bool operator==(const Note&) const = default;
};

const codec::Record<Source>& record_of(const Source*);
const codec::Record<Ledger>& record_of(const Ledger*);
const codec::Record<Window>& record_of(const Window*);
const codec::Record<Front>& record_of(const Front*);
const codec::Record<Note>& record_of(const Note*);

// Reads a note; null stands for absent in the optional keys only (a null
// `source`, `links` or `body` fails); unknown keys are passed over.
Result<Note> note_from_json(const Json& v);
// Front keys in order (absent optional keys and empty `links` left out,
// `source` always), then "body", "used" and "born" when present.
Json note_to_json(const Note& n);

// Also from an array of the fields in order (2 and 3 items exactly).
Result<Ledger> ledger_from_json(const Json& v);
Result<Window> window_from_json(const Json& v);

// Reads the YAML between a note file's two "---" lines. A required text takes
// the text of any scalar (a plain 2024 is "2024"); an optional one is absent
// for a plain empty, "~" or "null"; `pin` takes plain true/false words only.
Result<Front> front_from_yaml(std::string_view text);
// A ledger or window mapping as one YAML document.
Result<Ledger> ledger_from_yaml(std::string_view text);
Result<Window> window_from_yaml(std::string_view text);

// The YAML block mapping of a front matter: keys in order, one per line, no
// document markers, ending with a line feed. Reads back as the same Front.
Result<std::string> front_to_yaml(const Front& f);

}  // namespace tarn::note
