// The toast windows.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tarn::toasts {

struct Toasts {
  std::mutex lock;  // guards shown
  std::vector<std::string> shown;
};

}  // namespace tarn::toasts
