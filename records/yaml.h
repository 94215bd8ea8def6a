// YAML for records: reading a document into the codec's events (with
// yaml-cpp), and writing block mappings with our own small emitter, so that
// the quoting and the block scalars of written files are exactly ours.
#pragma once

#include <string>
#include <string_view>

#include "app/result.h"
#include "records/codec.h"

namespace tarn::yaml {

// The events of the one YAML document in text. Scalars become untyped text
// tokens that remember whether they were written plain; a plain null (empty,
// "~", "null") keeps the text it was written with. Aliases are followed.
// No document, a second document or a syntax error fails.
Result<codec::Tokens> tokenize(std::string_view text);

// How a text is written as a scalar: plain where that reads back as the same
// text, single-quoted where a plain form would read as another type (true,
// null, 42, …) or is not allowed, a literal block for a text with line
// breaks, double-quoted with escapes when nothing else can carry it.
// `indent` is the column of the block's lines. The result follows "key: " or
// "- " directly and ends with a line feed.
std::string scalar(std::string_view text, int indent);

// One "key: value" line (or literal block) at column `col`; `lead` replaces
// the indent, as "- " does for the first key of a sequence item.
void write_text(std::string& out, int col, std::string_view key, std::string_view value,
                std::string_view lead = {});
// One "key: raw" line, for a value written as it stands (true, 42).
void write_raw(std::string& out, int col, std::string_view key, std::string_view raw,
               std::string_view lead = {});
// One "- value" item of a block sequence of texts at column `col`.
void write_item(std::string& out, int col, std::string_view value);

}  // namespace tarn::yaml
