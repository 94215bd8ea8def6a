// The capture window's state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tarn::capture {

// Paths waiting in the capture window.
struct Pending {
  std::mutex lock;  // guards paths
  std::vector<std::string> paths;
};

// What the capture window has sent.
struct Sent {
  std::mutex lock;  // guards items
  std::vector<std::string> items;
};

struct Cold {
  std::atomic<bool> cold_start{false};  // started with a capture path
  std::atomic<bool> sent{false};        // the capture window sent an item
};

}  // namespace tarn::capture
