// Running agent turns, reached through the application handle.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tarn::router {

// The process ids of running turns, by turn key.
struct Running {
  std::mutex lock;  // guards turns
  std::map<std::string, int> turns;
};

// Turn keys whose stop was asked for.
struct Stops {
  std::mutex lock;  // guards keys
  std::set<std::string> keys;
};

// Standard-input pipes of running agent children, by turn key.
struct Stdins {
  std::mutex lock;  // guards fds
  std::map<std::string, int> fds;
};

}  // namespace tarn::router
