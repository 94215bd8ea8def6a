/*
 * A bind on the socket path decides which process is the running one. Guard::acquire() either wins
 * the bind and returns a Guard, or connects to the holder, sends one line of JSON and waits for a
 * line holding ok. The holder's thread sits in serve(), taking one client at a time. No lock is
 * needed, as the members serve() reads are set before the thread starts and the destructor joins
 * it before closing them.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/disk.h"
#include "app/json.h"

namespace tarn::instance {

namespace {

constexpr size_t kMaxMessage = 1 << 20;

bool fill_addr(const std::filesystem::path& p, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::string s = p.string();
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, a path of 107
  // bytes passes and one of 108 is refused.
  if (s.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, s.data(), s.size());
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Reads up to the first line feed, giving up after timeout_ms of silence.
bool read_line(int fd, std::string& out, int timeout_ms) {
  char buf[4096];
  while (out.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, size_t(n));
    if (out.size() > kMaxMessage) return false;
  }
  out.resize(out.find('\n'));
  return true;
}

Status hand_over(int fd, const HandOver& mine) {
  Json msg = Json::object();
  msg["args"] = mine.args;
  msg["cwd"] = mine.cwd;
  // JSON escapes line feeds inside strings, so an argument holding one cannot end the message
  // early.
  if (!write_all(fd, json::compact(msg) + "\n")) return fail("the running Tarn did not take the hand-over");
  std::string ack;
  if (!read_line(fd, ack, 5000) || ack != "ok") return fail("the running Tarn did not answer the hand-over");
  return {};
}

}  // namespace

std::filesystem::path socket_path() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  // An unset or empty variable falls back to /tmp, where the user id keeps the names apart: user
  // 1000 gets /tmp/tarn-1000.sock.
  std::filesystem::path dir = run && *run ? run : "/tmp";
  return dir / ("tarn-" + std::to_string(::getuid()) + ".sock");
}

Result<std::unique_ptr<Guard>> Guard::acquire(const std::filesystem::path& path, const HandOver& mine,
                                              std::function<void(HandOver)> handler, bool* handed_over) {
  *handed_over = false;
  sockaddr_un addr;
  if (!fill_addr(path, addr)) return fail("the instance socket path is too long: " + path.string());
  // With a stale file, the first pass gets EADDRINUSE, fails to connect and unlinks it, and the
  // second pass binds.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot make the instance socket: " + disk::reason(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ::chmod(path.c_str(), 0600);
      if (::listen(fd, 8) != 0) {
        int e = errno;
        ::close(fd);
        return fail("cannot listen on the instance socket: " + disk::reason(e));
      }
      return std::unique_ptr<Guard>(new Guard(fd, path, std::move(handler)));
    }
    int e = errno;
    if (e != EADDRINUSE) {
      ::close(fd);
      return fail("cannot bind the instance socket: " + disk::reason(e));
    }
    // The failed bind left fd unbound, so it can still serve as the client end.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      Status s = hand_over(fd, mine);
      ::close(fd);
      if (!s.ok()) return std::move(s).take_error();
      *handed_over = true;
      return std::unique_ptr<Guard>();
    }
    ::close(fd);
    // Nobody listens: a socket left by a run that died. Take its place.
    ::unlink(path.c_str());
  }
  return fail("cannot take the instance socket " + path.string());
}

Guard::Guard(int fd, std::filesystem::path path, std::function<void(HandOver)> handler)
    : fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
  if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

Guard::~Guard() {
  // The byte makes poll() in serve() return. The join has to come before the closes, or the thread
  // could poll a descriptor number already reused.
  if (stop_[1] >= 0) {
    char c = 1;
    ssize_t n = ::write(stop_[1], &c, 1);
    (void)n;
  }
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
  if (stop_[0] >= 0) ::close(stop_[0]);
  if (stop_[1] >= 0) ::close(stop_[1]);
}

void Guard::serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, stop_[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accept4(), which would block if only the stop pipe were ready.
    if (p[1].revents) return;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Only this same user may hand a start over.
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string line;
    Json msg;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
        read_line(c, line, 5000) && json::parse(line, msg) && msg.is_object()) {
      HandOver h;
      try {
        h.args = msg.value("args", std::vector<std::string>{});
        h.cwd = msg.value("cwd", "");
        // Sent once both fields are read, so a malformed message gets no ok, and before the
        // handler runs, so a slow one does not use up the sender's five seconds.
        write_all(c, "ok\n");
        handler_(std::move(h));
      } catch (const std::exception&) {
        // A malformed hand-over is dropped.
      }
    }
    ::close(c);
  }
}

}  // namespace tarn::instance
