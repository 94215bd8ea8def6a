/*
 * Recognises drop messages, decodes dropped file lists and holds a drop until it is collected.
 * on_drop_message ties a message's nonce to the dropped paths and emits both as one event. Pending
 * keeps a single drop: put replaces it and take empties it.
 */
#include "platform/drops.h"

#include <glib.h>

#include "app/logs.h"

namespace tarn::drops {

namespace {
constexpr std::string_view kPrefix = "tarn-drop:";
}

std::optional<std::string> drop_nonce(std::string_view text) {
  // The prefix is 10 characters long, so 11 to 50 leaves a nonce of 1 to 40.
  if (text.size() < 11 || text.size() > 50 || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view nonce = text.substr(kPrefix.size());
  for (char c : nonce) {
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return std::nullopt;
  }
  return std::string(nonce);
}

std::vector<std::string> uri_list_paths(std::string_view uri_list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < uri_list.size()) {
    size_t end = uri_list.find('\n', at);
    std::string_view line = uri_list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Moves on before the line is judged, so a skipped line cannot be read again.
    at = end == std::string_view::npos ? uri_list.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string uri(line);
    gchar* host = nullptr;
    // A URI that is not a valid file: one gives a null path and is left out without an error.
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file of another machine has no path here.
    bool local = !host || !*host || std::string_view(host) == "localhost" || std::string_view(host) == g_get_host_name();
    if (path && *path && local) out.emplace_back(path);
    g_free(host);
    g_free(path);
  }
  return out;
}

Json file_drop(std::string_view label, std::string_view nonce, const std::vector<std::string>& paths) {
  Json out = Json::object();
  out["label"] = std::string(label);
  out["nonce"] = std::string(nonce);
  out["paths"] = paths;
  return out;
}

void Pending::put(std::string label, std::vector<std::string> paths, int64_t now) {
  drop_ = Drop{std::move(label), std::move(paths)};
  at_ = now;
}

std::optional<Pending::Drop> Pending::take(int64_t now) {
  std::optional<Drop> out;
  // Empties the slot even when the drop proves too old, so a drop is handed out at most once. An
  // age of exactly wait_ms still counts.
  out.swap(drop_);
  if (out && now - at_ > wait_ms) return std::nullopt;
  return out;
}

bool on_drop_message(shell::Shell& shell, std::string_view label, std::string_view text,
                     const std::vector<std::string>& paths) {
  auto nonce = drop_nonce(text);
  if (!nonce) return false;
  // Logs how many paths came, not the paths themselves.
  logs::log_trail(std::string(label) + " drop " + std::to_string(paths.size()) + " path(s)");
  shell.emit("tarn://drop", file_drop(label, *nonce, paths));
  return true;
}

}  // namespace tarn::drops
