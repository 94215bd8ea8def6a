// The local thought maker.
#pragma once

#include <atomic>

namespace tarn::think {

struct Thinking {
  std::atomic<bool> busy{false};
};

}  // namespace tarn::think
