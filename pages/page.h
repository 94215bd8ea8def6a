// Department pages served through the private page protocol.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarn::page {

// The folder that the page protocol serves.
struct Root {
  std::mutex lock;  // guards dir
  std::optional<std::string> dir;  // empty: no folder known
};

// Outside sites that pages may reach, and departments shut to them.
struct Sites {
  std::mutex lock;  // guards allowed and shut
  std::map<std::string, std::set<std::string>> allowed;
  std::set<std::string> shut;
};

// Page embed grants, by grant id.
struct Embeds {
  std::mutex lock;  // guards grants
  std::map<std::string, std::string> grants;
};

}  // namespace tarn::page
