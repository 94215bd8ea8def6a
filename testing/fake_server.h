// A fake HTTP and HTTPS server on 127.0.0.1 for tests of the clients of
// outside services, and the test certificate authority it uses.
//
//   fake::Server api(fake::Server::Tls);          // or fake::Server api;
//   api.route("GET", "/v1/ping", [](const fake::Request&) {
//     return fake::Reply{200, {{"Content-Type", "application/json"}}, "{}"};
//   });
//   ... point the client's base address at api.url() ...
//   EXPECT_EQ(api.requests().size(), 1u);
//
// Linking this library makes the test process trust test_ca(): before main
// runs, SSL_CERT_FILE is set to a file holding only its certificate, so the
// process's TLS set-up (built later, on first use) verifies against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace tarn::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A certificate and its private key, owned.
struct Issued {
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
};

// A certificate authority made for one test run (P-256, valid for a day).
class TestCa {
 public:
  TestCa();
  // The CA's certificate in PEM form.
  std::string pem() const;
  // Writes pem() to a file; false on failure.
  bool write_pem(const std::string& path) const;
  // A server certificate for these names: IP addresses become IP entries,
  // anything else DNS entries.
  Issued issue(const std::vector<std::string>& names) const;

 private:
  Issued self_;
};

// The process's trusted test CA (named by SSL_CERT_FILE).
const TestCa& test_ca();

struct Request {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query
  Headers headers;
  std::string body;
  // The first header of that name (any case), or "".
  std::string header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers;  // "Content-Type" defaults to "text/plain"
  std::string body;
  // Waits this long before answering at all.
  std::chrono::milliseconds delay{0};
  // Sends the body in pieces of this many bytes with a pause after each
  // one; 0 sends it whole.
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // Drops the connection after this many bytes of the body, as a server
  // that dies half-way (the announced length stays the whole body's).
  std::optional<std::size_t> cut_at;
};

using Handler = std::function<Reply(const Request&)>;

class Server {
 public:
  enum Kind { Plain, Tls };
  // Listens on 127.0.0.1 at a free port. With Tls, the certificate is
  // issued by `ca` (test_ca() when null) for `names`.
  explicit Server(Kind kind = Plain, const TestCa* ca = nullptr,
                  std::vector<std::string> names = {"127.0.0.1", "localhost"});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Answers method + path; a path ending in "*" matches every path that
  // starts with the text before it (the longest such route wins over
  // shorter ones, an exact route over all). A later route for the same pair
  // replaces the earlier; HEAD falls back to the GET route. Unrouted
  // requests get 404 "no route for METHOD PATH".
  void route(std::string method, std::string path, Handler handler);

  int port() const;
  // "http://127.0.0.1:PORT" (or https) followed by path.
  std::string url(std::string_view path = "") const;
  // Every request received so far, in order of arrival.
  std::vector<Request> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::fake
