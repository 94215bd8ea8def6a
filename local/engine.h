// The local model server.
#pragma once

#include <cstdint>
#include <mutex>

namespace tarn::engine {

struct Engine {
  std::mutex lock;  // guards port, pid and last_use
  uint16_t port = 0;  // 0: no server known
  int pid = 0;
  int64_t last_use = 0;  // whole seconds since the Unix epoch; 0: unset
};

}  // namespace tarn::engine
