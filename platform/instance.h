// The single-instance guard: the first start listens on a Unix socket in the
// runtime folder; a later start hands its argument list and working folder
// over through it and ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/result.h"

namespace tarn::instance {

struct HandOver {
  std::vector<std::string> args;  // with the program path first
  std::string cwd;
};

// The socket of this user's running instance.
std::filesystem::path socket_path();

class Guard {
 public:
  // Becomes the running instance at path, or hands `mine` over to the one
  // already there. The handler runs on the guard's own thread, once per
  // later start whose peer is this same user.
  static Result<std::unique_ptr<Guard>> acquire(const std::filesystem::path& path, const HandOver& mine,
                                                std::function<void(HandOver)> handler, bool* handed_over);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Guard(int fd, std::filesystem::path path, std::function<void(HandOver)> handler);
  void serve();

  // Constant after construction.
  int fd_;
  int stop_[2] = {-1, -1};
  std::filesystem::path path_;
  std::function<void(HandOver)> handler_;
  std::thread thread_;
};

}  // namespace tarn::instance
