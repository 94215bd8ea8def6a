// The Telegram bot bridge.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace tarn::telegram {

// The running bot listener; its polling thread ends once running is cleared.
struct Listener {
  std::atomic<bool> running{true};
};

struct Telegram {
  std::mutex lock;  // guards listener
  std::shared_ptr<Listener> listener;  // empty: no value held
};

}  // namespace tarn::telegram
