// Department services: outside web APIs with stored credentials.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tarn::service {

// Addresses that department-service answers have named.
struct Told {
  std::mutex lock;  // guards addresses
  std::set<std::string> addresses;
};

}  // namespace tarn::service
