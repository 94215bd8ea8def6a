// File helpers for tests: write a file with its folders, read one back,
// list a tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/disk.h"

namespace tarn::fixture {

inline void put(const std::filesystem::path& p, std::string_view s = "x") {
  ASSERT_TRUE(disk::make_dirs(p.parent_path()).ok());
  ASSERT_TRUE(disk::write_atomic(p, s).ok());
}

// The file's bytes, or "<missing>" when it cannot be read.
inline std::string read(const std::filesystem::path& p) {
  auto r = disk::read_file(p);
  return r.ok() ? *r : "<missing>";
}

// Everything under a folder in byte order, space-separated: folders with a
// trailing "/", links (never followed) with "@".
inline std::string listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().lexically_relative(dir).string() +
                 (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace tarn::fixture
