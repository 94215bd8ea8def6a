// A child program for the launcher's tests. The first argument picks what it
// does:
//   args A...      writes each further argument followed by a NUL byte
//   env NAME...    one line per name: its value, or "<unset>"
//   flood N        N bytes to stderr, then N bytes to stdout
//   echo           copies stdin to stdout
//   fds            one line per open descriptor: "fd target"
//   signals        the SigBlk and SigIgn lines of /proc/self/status
//   pwd            the working folder
//   sleep S        sleeps S seconds
//   exit N         exits with N
//   tree [setsid]  starts a grandchild ("sleep 300", in a new session when
//                  asked), prints its pid and sleeps
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void write_out(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(9);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "args") {
    std::string out;
    for (int i = 2; i < argc; ++i) out.append(argv[i]).push_back('\0');
    write_out(1, out);
  } else if (mode == "env") {
    std::string out;
    for (int i = 2; i < argc; ++i) {
      const char* v = std::getenv(argv[i]);
      out += (v ? std::string(v) : "<unset>") + "\n";
    }
    write_out(1, out);
  } else if (mode == "flood" && argc > 2) {
    std::string block(std::strtoul(argv[2], nullptr, 10), 'e');
    write_out(2, block);
    write_out(1, std::string(block.size(), 'o'));
  } else if (mode == "echo") {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(0, buf, sizeof buf)) > 0) write_out(1, std::string(buf, static_cast<size_t>(n)));
  } else if (mode == "fds") {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 3;
    std::string out;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
      char target[4096] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      (void)!::readlink(link.c_str(), target, sizeof target - 1);
      out += std::string(e->d_name) + " " + target + "\n";
    }
    ::closedir(d);
    write_out(1, out);
  } else if (mode == "signals") {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line))
      if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) out += line + "\n";
    write_out(1, out);
  } else if (mode == "pwd") {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return 3;
    write_out(1, std::string(buf) + "\n");
  } else if (mode == "sleep" && argc > 2) {
    ::sleep(static_cast<unsigned>(std::atoi(argv[2])));
  } else if (mode == "exit" && argc > 2) {
    return std::atoi(argv[2]);
  } else if (mode == "tree") {
    bool new_session = argc > 2 && std::string(argv[2]) == "setsid";
    pid_t pid = ::fork();
    if (pid < 0) return 3;
    if (pid == 0) {
      if (new_session) ::setsid();
      ::execl("/proc/self/exe", argv[0], "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    write_out(1, std::to_string(pid) + "\n");
    ::sleep(300);
  } else {
    return 2;
  }
  return 0;
}
