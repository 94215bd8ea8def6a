// Running model downloads.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarn::models {

struct Downloads {
  std::mutex lock;  // guards cancels
  // The cancel flag of each running download, by download id.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancels;
};

}  // namespace tarn::models
