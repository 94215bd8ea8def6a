// The one HTTP client of the program, on libcurl.
//
// Every request is blocking by design: callers run it on the runtime's
// blocking pool (or on a thread of their own), never on the GUI thread.
//
//   auto agent = http::http_agent();
//   agent.timeout = std::chrono::seconds(20);
//   auto client = agent.build();
//   TARN_TRY(auto res, client.send(http::Request::get(url)));
//   if (res.failed()) return fail(res.status_error());
//
// TLS always verifies the peer's certificate and host name against the one
// process-wide trust set-up (shared_tls); no setting turns that off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json.h"
#include "app/result.h"

namespace tarn::http {

// Name and value pairs in the order given or received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (any case); nullopt when absent.
std::optional<std::string> header(const Headers& h, std::string_view name);

// The process-wide TLS set-up of every client: built once, on first use, and
// never changed after. Ready: the system trust store (OpenSSL's default file
// and folder, or those named by SSL_CERT_FILE and SSL_CERT_DIR), peer and
// host name verification, TLS 1.2 or newer. Failed: clients fall back to
// libcurl's own certificate bundle, still verifying; the error is kept.
class Tls {
 public:
  struct Store;  // the shared certificate store; only http.cpp makes one

  Tls(std::string error, std::string trust, std::shared_ptr<Store> store)
      : error_(std::move(error)), trust_(std::move(trust)), store_(std::move(store)) {}

  bool ready() const { return error_.empty(); }
  // Why the set-up failed; empty when ready.
  const std::string& error() const { return error_; }
  // Which certificates clients trust, for the diagnostics report.
  const std::string& trust() const { return trust_; }
  const std::shared_ptr<Store>& store() const { return store_; }

 private:
  std::string error_;
  std::string trust_;
  std::shared_ptr<Store> store_;
};

// Builds the set-up on the first call (concurrent first callers wait for the
// one that builds it) and answers it.
const Tls& shared_tls();

// A throughput floor: the transfer ends when fewer than bytes_per_second
// arrive on average for the whole of `during`.
struct LowSpeed {
  std::uint64_t bytes_per_second = 1;
  std::chrono::seconds during{30};
};

struct Request;
struct Response;
struct Stream;
struct Fetched;
class Client;
namespace detail {
struct Transfer;
}

// A client configuration, not yet built. Unless a caller changes them: a
// connection attempt may take 30 seconds, up to 5 redirects are followed,
// there is no read or overall time limit, no proxy (proxy variables of the
// environment are ignored) and the user agent is "Tarn/<version>".
struct Agent {
  std::chrono::milliseconds connect_timeout{30'000};
  // Limit on the whole request; nullopt for none.
  std::optional<std::chrono::milliseconds> timeout;
  // Longest wait for any byte to arrive or leave, checked about once a
  // second; nullopt for none.
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<LowSpeed> low_speed;
  // Sent with every request; a request's header of the same name wins.
  Headers headers;
  std::string user_agent = "Tarn/" TARN_VERSION;
  // How many redirects are followed (http and https only); 0 answers the
  // redirect itself.
  int redirects = 5;
  // "http://host:port" of a proxy; empty for a direct connection.
  std::string proxy;
  // Set by http_agent: the shared TLS set-up, or null when it failed.
  std::shared_ptr<const Tls> tls;

  // A new client with these settings; one client keeps its connections
  // open between its own requests. Never fails.
  Client build() const;
};

// A new configuration that shares the process-wide TLS set-up.
Agent http_agent();

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // bytes; sent when not empty, or for POST, PUT, PATCH
  // How errors name the address; empty names the url without its user,
  // query and fragment. Set it when the path itself holds a secret.
  std::string shown;

  static Request get(std::string url);
  // A request with a compact JSON body and "Content-Type: application/json".
  static Request json(std::string method, std::string url, const Json& body);
};

struct Response {
  long status = 0;
  Headers headers;  // of the last answer when redirects were followed
  std::string body;
  std::string url;  // where the answer came from, after redirects
  std::string shown;  // the address as errors name it

  std::optional<std::string> header(std::string_view name) const {
    return http::header(headers, name);
  }
  bool failed() const { return status >= 400; }
  // "<address>: status code <n>"
  std::string status_error() const;
  // The body parsed as JSON.
  Result<Json> json() const;
};

// The error text of a transfer ended by a raised cancel flag.
inline constexpr std::string_view kCancelled = "__cancelled__";

// Where a streamed body goes. Only a 2xx answer's body reaches on_chunk;
// another status's body is kept (its first 64 KiB) in Fetched::body.
struct Stream {
  // Asks for the body from this byte on ("Range: bytes=N-"); 0 for all.
  std::uint64_t from = 0;
  // Called once, when the final answer's status and headers are in and
  // before any chunk; an error ends the transfer with that text.
  std::function<Status(const Fetched&)> on_head;
  // Each piece of the body in order; an error ends the transfer with that
  // text.
  std::function<Status(std::string_view)> on_chunk;
  // Raised by another thread: the transfer ends before the next chunk (or
  // within about a second while nothing arrives) with the error kCancelled.
  const std::atomic<bool>* cancel = nullptr;
  // (bytes of the whole resource so far, counting `start`; total or 0),
  // after a chunk, at most once per progress_every, and once at the end.
  std::function<void(std::uint64_t, std::uint64_t)> on_progress;
  std::chrono::milliseconds progress_every{300};
};

struct Fetched {
  long status = 0;
  Headers headers;
  // Offset in the whole resource of the first byte delivered: the start of
  // a 206 answer's range, else 0 (a server that ignores the range starts
  // over).
  std::uint64_t start = 0;
  // Size of the whole resource when the answer tells it.
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;  // bytes given to on_chunk
  std::string body;            // a non-2xx answer's body, cut at 64 KiB
  std::string url;
  std::string shown;

  bool failed() const { return status >= 400; }
  std::string status_error() const;
};

// One built client. Not for two threads at once; move it, don't share it.
class Client {
 public:
  explicit Client(Agent agent);
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a request and answers the response whatever its status; the
  // error names the address and curl's reason when no answer came.
  Result<Response> send(const Request& req);
  // Sends a request and streams the answer's body into `to`.
  Result<Fetched> fetch(const Request& req, const Stream& to);

 private:
  Status perform(const Request& req, detail::Transfer& t);
  Agent agent_;
  void* easy_ = nullptr;  // CURL*
};

// The address as errors name it: scheme, host, port and path, without the
// user part, query or fragment.
std::string shown_url(std::string_view url);

}  // namespace tarn::http
