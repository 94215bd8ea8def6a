// Facts about the system's processes and memory, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::procinfo {

// One process as a snapshot saw it.
struct Seen {
  bool has_age = false;
  uint64_t age_ms = 0;  // since its start, when has_age
  std::string name;     // the file name of its argv[0], else its short name
  uint32_t pid = 0;
  uint32_t ppid = 0;
};

// The fields of a /proc/<pid>/stat text after the short name, from the
// state (field 3) on; empty when the text has no short name. The short
// name may hold spaces and parentheses, so it ends at the last ')'.
std::vector<std::string> stat_fields(std::string_view stat);

// Every process readable under root (normally /proc); empty when it cannot be listed.
std::vector<Seen> snapshot(const std::filesystem::path& root = "/proc");

// The commit limit and what is left of it (the limit less what is committed),
// both in MiB; nothing when the figures cannot be read.
struct Commit {
  uint64_t limit_mb = 0;
  uint64_t free_mb = 0;
};
std::optional<Commit> commit(const std::filesystem::path& meminfo = "/proc/meminfo");

}  // namespace tarn::procinfo
