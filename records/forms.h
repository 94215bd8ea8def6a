// The stored and answered forms of the smaller records that other subsystems
// keep: spend lines, thoughts, trash cards, calendar items, currency rates,
// drawing formats, outside services, the ghost window's look, mail letters,
// cloud models. Each is declared once here; codec::to_text, codec::to_json,
// codec::from_text and codec::from_json give its writer and strict reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/json.h"
#include "app/result.h"
#include "records/codec.h"

namespace tarn::forms {

// One line of spent.jsonl.
struct Spent {
  int64_t at = 0;
  std::string room, model;
  uint64_t tokens = 0, cached = 0;
  double cost = 0;
  uint64_t ms = 0;
  bool operator==(const Spent&) const = default;
};

// The local model's summary of one page slot; `from` written only when not empty.
struct Thought {
  uint64_t at = 0;
  std::string text;
  std::vector<std::string> from;
  bool operator==(const Thought&) const = default;
};

// The card of one trash slot, as command answers give it.
struct Item {
  std::string slot, kind, label;
  int64_t at = 0;
  std::string from, meta;
  bool operator==(const Item&) const = default;
};

// One calendar event or board card as the calendar view receives it.
struct CalItem {
  std::string at;
  bool allday = false;
  std::string title, cal, end;
  bool done = false;
  std::string id, src, key, category, color, link, note;
  std::vector<std::string> atts;
  bool operator==(const CalItem&) const = default;
};

const codec::Record<Spent>& record_of(const Spent*);
const codec::Record<Thought>& record_of(const Thought*);
const codec::Record<Item>& record_of(const Item*);
const codec::Record<CalItem>& record_of(const CalItem*);

// Each appends the record's compact object to out.
void spent_to_json(std::string& out, const Spent& s);
void thought_to_json(std::string& out, const Thought& t);
void trash_item_to_json(std::string& out, const Item& i);
void cal_item_to_json(std::string& out, const CalItem& c);
// "[1,2]"; "[]" for none.
std::string json_u64_array(const std::vector<int64_t>& v);

// ---- currency rates ----------------------------------------------------------

// Where one rate came from.
struct Quote {
  int64_t at = 0;  // Unix ms the source gave
  std::string src;
  bool operator==(const Quote&) const = default;
};

// Rates against the euro; maps are written in ascending code order, a rate
// that is not finite as null (which then does not read back).
using Rates = std::map<std::string, double>;
using Quotes = std::map<std::string, Quote>;

struct Fx {
  Rates rates;
  int64_t at = 0;
  std::string src;
  bool stale = false;
  Quotes quotes;
  bool operator==(const Fx&) const = default;
};

const codec::Record<Quote>& record_of(const Quote*);
const codec::Record<Fx>& record_of(const Fx*);

std::string fx_to_json(const Fx& fx);

// ---- drawing formats ---------------------------------------------------------

// What is known of one drawing format; since and tried written as null when absent.
struct Fmt {
  std::optional<int64_t> since;
  std::optional<int64_t> tried;
  std::string got;
  bool operator==(const Fmt&) const = default;
};

// The content of draw-formats.json; every key optional on reading.
struct Formats {
  Fmt gif, svg;
  std::string codex;
  std::optional<int64_t> probed;
  bool operator==(const Formats&) const = default;
};

const codec::Record<Fmt>& record_of(const Fmt*);
const codec::Record<Formats>& record_of(const Formats*);

// The file's form: two-space indent, no final line break.
std::string formats_to_pretty(const Formats& f);

// ---- outside services --------------------------------------------------------

// How the credential travels with each request; tagged by "kind".
struct Auth {
  struct Header {
    std::string name;
    std::string prefix;  // empty when missing
    bool operator==(const Header&) const = default;
  };
  struct Query {
    std::string name;
    bool operator==(const Query&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Header, Query, None> v;
  bool operator==(const Auth&) const = default;
};

struct Service {
  std::string key;
  std::string base;
  Auth auth;
  std::string secret;  // credential-store entry; empty: no credential
  bool operator==(const Service&) const = default;
};

const codec::Record<Auth::Header>& record_of(const Auth::Header*);
const codec::Record<Auth::Query>& record_of(const Auth::Query*);
const codec::Record<Auth::None>& record_of(const Auth::None*);
const codec::Union& union_of(const Auth*);
const codec::Record<Service>& record_of(const Service*);

// ---- the ghost drag ----------------------------------------------------------

// What the ghost window shows.
struct Look {
  std::string mode, name, color;
  bool operator==(const Look&) const = default;
};

// The program window under the cursor during a drag.
struct Over {
  std::string label;
  int32_t lx = 0, ly = 0;
  bool operator==(const Over&) const = default;
};

const codec::Record<Look>& record_of(const Look*);
const codec::Record<Over>& record_of(const Over*);

// Adds "over": null, or {label, lx, ly}, after the keys already in obj.
void write_over(Json& obj, const std::optional<Over>& over);

// ---- mail and models ---------------------------------------------------------

struct Attachment {
  std::string id, filename, mime;
  uint64_t size = 0;
  bool operator==(const Attachment&) const = default;
};

struct Letter {
  uint32_t uid = 0;
  std::string gid, from, subject, date;
  bool seen = false;
  std::string snippet, category;
  bool html = false, important = false;
  std::vector<Attachment> atts;
  bool operator==(const Letter&) const = default;
};

// One entry of the cached cloud model list.
struct CloudModel {
  std::string id, name, at;
  bool operator==(const CloudModel&) const = default;
};

const codec::Record<Attachment>& record_of(const Attachment*);
const codec::Record<Letter>& record_of(const Letter*);
const codec::Record<CloudModel>& record_of(const CloudModel*);

// Adds "vram_gb" after the keys already in the probe's answer.
void write_vram_gb(Json& obj, uint32_t gb);

// ---- the run and its end ------------------------------------------------------

// run.json: one application process, refreshed while it runs.
struct Run {
  uint32_t pid = 0;
  std::string ver;
  uint64_t start = 0;
  uint64_t alive = 0;
  bool shown = false;
  bool ever = false;
  bool operator==(const Run&) const = default;
};

// death.json: how a watched process ended, as its witness saw it.
struct Death {
  uint32_t pid = 0;
  uint32_t code = 0;
  uint64_t at = 0;
  std::vector<std::string> suspects;
  std::optional<uint64_t> commit_free_mb;  // written as null when absent
  std::optional<uint64_t> commit_limit_mb;
  bool revived = false;  // missing reads as false
  bool operator==(const Death&) const = default;
};

// exit.json: the exit code a process left for its witness as it ended.
struct ExitNote {
  uint32_t pid = 0;
  uint32_t code = 0;
  bool operator==(const ExitNote&) const = default;
};

const codec::Record<Run>& record_of(const Run*);
const codec::Record<ExitNote>& record_of(const ExitNote*);
const codec::Record<Death>& record_of(const Death*);

// ---- small readers -----------------------------------------------------------

// The text under key when v is an object holding a string there; otherwise
// (not an object, missing, null, a number, …) the empty text. Never fails.
std::string json_take_string(const Json& v, std::string_view key);

// True when the text is empty or only Unicode white space (the White_Space
// property); a broken or cut-off UTF-8 sequence is not white space.
bool is_blank(std::string_view s);

// The place of a member of the `file`, `url` and `disk` wait conditions
// (compared exactly), or nothing for any other name.
std::optional<size_t> until_file_member(std::string_view name);  // path, has
std::optional<size_t> until_url_member(std::string_view name);   // url, has
std::optional<size_t> until_disk_member(std::string_view name);  // drive, below, gb

}  // namespace tarn::forms
