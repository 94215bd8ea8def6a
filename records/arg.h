// Command arguments that are records, read strictly through the codec, with
// the command channel's own error: "invalid args `note` for command
// `note_write`: missing field `id`".
#pragma once

#include <optional>
#include <string_view>

#include "app/dispatch.h"
#include "records/codec.h"

namespace tarn::arg {

// A required record argument.
template <class T>
Result<T> get(const dispatch::Args& a, std::string_view key) {
  TARN_TRY(Json v, a.get<Json>(key));
  auto r = codec::from_json<T>(v);
  if (!r.ok()) return a.invalid(key, r.error());
  return std::move(r).value();
}

// An optional record argument: missing or null gives nothing.
template <class T>
Result<std::optional<T>> opt(const dispatch::Args& a, std::string_view key) {
  TARN_TRY(std::optional<Json> v, a.opt<Json>(key));
  if (!v) return std::optional<T>{};
  auto r = codec::from_json<T>(*v);
  if (!r.ok()) return a.invalid(key, r.error());
  return std::optional<T>{std::move(r).value()};
}

}  // namespace tarn::arg
