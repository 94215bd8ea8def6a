/*
 * Runs an HTTP or HTTPS server on a free loopback port and answers from routes that a test
 * registers, with certificates from a CA made at start-up. Each request is logged, matched to a
 * handler and answered with the Reply it returns, which can be delayed, sent in pieces or cut
 * short. Library threads and the test share the routes, the log and the stop flag under one mutex.
 * Shutdown first wakes replies that are waiting, then stops the listener and joins its thread.
 */
#include "testing/fake_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarn::fake {
namespace {

// Thrown while Trusted is built before main, this cannot be caught and ends the program.
[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

std::shared_ptr<EVP_PKEY> new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) die("no key");
  return {k, EVP_PKEY_free};
}

// Adds one extension from its text form. Call it before sign(), since the signature covers the
// extensions. For a self-signed certificate, issuer and cert are the same object.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) die("bad extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the original is freed here.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by issuer (itself when null).
std::shared_ptr<X509> new_cert(EVP_PKEY* key, const std::string& cn, const Issued* issuer) {
  // The result is still unsigned: the caller adds its own extensions and then calls sign().
  X509* c = X509_new();
  if (!c) die("no certificate");
  std::shared_ptr<X509> cert(c, X509_free);
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial positive within 8 bytes: a first byte of 0xff becomes
  // 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
  BN_free(bn);
  // Starting an hour in the past tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  // The identifier is a hash of the subject's public key, so the key has to be set before this.
  add_ext(c, signer, NID_subject_key_identifier, "hash");
  // Copied from the issuer's own subject key identifier; "always" makes it an error if that is
  // absent.
  if (issuer) add_ext(c, signer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (!X509_sign(cert, key, EVP_sha256())) die("cannot sign");
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// The process-wide CA and the file SSL_CERT_FILE names; made before main so
// that no TLS set-up can be built before it.
struct Trusted {
  TestCa ca;
  std::filesystem::path dir;
  Trusted() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarn-ca-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("no folder");
    // mkdtemp replaced the X's in place, so tmpl now holds the real name.
    dir = tmpl;
    std::string file = (dir / "ca.pem").string();
    if (!ca.write_pem(file)) die("cannot write the certificate");
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  // The error_code form keeps a failed clean-up from throwing out of a destructor.
  ~Trusted() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// A function-local static is built on first use, so a call from another file's initialiser also
// gets a finished CA.
Trusted& trusted() {
  static Trusted t;
  return t;
}
[[maybe_unused]] const bool made_before_main = (trusted(), true);

}  // namespace

TestCa::TestCa() {
  self_.key = new_key();
  self_.cert = new_cert(self_.key.get(), "Tarn test CA", nullptr);
  add_ext(self_.cert.get(), self_.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(self_.cert.get(), self_.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(self_.cert.get(), self_.key.get());
}

std::string TestCa::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, self_.cert.get());
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, size_t(len));
  BIO_free(bio);
  return out;
}

bool TestCa::write_pem(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::string text = pem();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing the buffer.
  return std::fclose(f) == 0 && ok;
}

// Issues a server certificate with a fresh key. The first name becomes the CN, or "server" when
// there are none, and then no alternative names are added.
Issued TestCa::issue(const std::vector<std::string>& names) const {
  Issued out;
  out.key = new_key();
  out.cert = new_cert(out.key.get(), names.empty() ? "server" : names.front(), &self_);
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + std::string(is_ip(n) ? "IP:" : "DNS:") + n;
  add_ext(out.cert.get(), self_.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(out.cert.get(), self_.cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(out.cert.get(), self_.cert.get(), NID_ext_key_usage, "serverAuth");
  if (!san.empty()) add_ext(out.cert.get(), self_.cert.get(), NID_subject_alt_name, san.c_str());
  sign(out.cert.get(), self_.key.get());
  return out;
}

const TestCa& test_ca() { return trusted().ca; }

namespace {
bool iequal(std::string_view a, std::string_view b) {
  // The four-iterator form returns false for different lengths. The casts matter because tolower
  // is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

// Returns the first match, ignoring case; a missing header and an empty one both give "".
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return "";
}

struct Server::Impl {
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  int port = 0;
  bool tls = false;

  // Guards the routes, the log and `stopping`.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<Request> log;
  bool stopping = false;
  std::condition_variable wake;  // ends waits of stalled replies at shutdown

  // REQUIRES: mu held.
  Handler find(const std::string& method, const std::string& path) const {
    if (auto it = routes.find({method, path}); it != routes.end()) return it->second;
    const Handler* best = nullptr;
    size_t best_len = 0;
    for (const auto& [key, h] : routes) {
      const std::string& p = key.second;
      if (key.first != method || p.empty() || p.back() != '*') continue;
      size_t len = p.size() - 1;
      if (path.compare(0, len, p, 0, len) == 0 && (!best || len > best_len)) best = &h, best_len = len;
    }
    // Returned by copy, so it stays valid after mu is released, even if the route is replaced.
    return best ? *best : Handler();
  }

  // Sleeps d unless the server stops first; false when it stopped.
  bool wait(std::chrono::milliseconds d) {
    // Call without mu held. The wait releases it, so other requests go on meanwhile.
    std::unique_lock lock(mu);
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  void answer(const httplib::Request& in, httplib::Response& out) {
    Request req;
    req.method = in.method;
    req.path = in.path;
    req.target = in.target;
    for (const auto& [k, v] : in.headers) {
      // httplib adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      req.headers.emplace_back(k, v);
    }
    req.body = in.body;
    Handler handler;
    {
      std::lock_guard lock(mu);
      // Logged before the handler runs, so requests() also shows calls that are still being
      // answered.
      log.push_back(req);
      handler = find(req.method, req.path);
      // httplib sends HEAD to the Get handlers, so a GET route serves it unless a HEAD route
      // exists.
      if (!handler && req.method == "HEAD") handler = find("GET", req.path);
    }
    // Runs without mu, so a handler may itself call route() or requests().
    Reply reply = handler ? handler(req) : Reply{404, {}, "no route for " + req.method + " " + req.path};
    if (reply.delay.count() > 0 && !wait(reply.delay)) return;
    out.status = reply.status;
    std::string type = "text/plain";
    for (const auto& [k, v] : reply.headers) {
      if (iequal(k, "Content-Type")) type = v;
      else out.set_header(k, v);
    }
    if (reply.piece == 0 && !reply.cut_at) {
      out.set_content(reply.body, type);
      return;
    }
    // The provider runs after answer() has returned, so it shares ownership of the body.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    out.set_content_provider(
        body->size(), type,
        [this, body, piece = reply.piece, pause = reply.pause, cut = reply.cut_at](
            size_t offset, size_t length, httplib::DataSink& sink) {
          // With a 10-byte body, piece 4 and cut 6, this writes 4 bytes, then 2, and returns
          // false, though the declared length was 10.
          size_t end = std::min(offset + length, body->size());
          if (cut) end = std::min(end, *cut);
          size_t step = piece ? piece : end - offset;
          for (size_t at = offset; at < end; at += step) {
            size_t n = std::min(step, end - at);
            if (!sink.write(body->data() + at, n)) return false;
            if (pause.count() > 0 && !wait(pause)) return false;
          }
          return !cut || *cut >= body->size();  // false drops the connection
        });
  }
};

Server::Server(Kind kind, const TestCa* ca, std::vector<std::string> names)
    : impl_(std::make_unique<Impl>()) {
  if (kind == Tls) {
    Issued id = (ca ? *ca : test_ca()).issue(names);
    impl_->http = std::make_unique<httplib::SSLServer>(id.cert.get(), id.key.get());
    impl_->tls = true;
  } else {
    impl_->http = std::make_unique<httplib::Server>();
  }
  auto& s = *impl_->http;
  // Handlers set ranges themselves; httplib would otherwise rewrite answers.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Only the parsed ranges are dropped; the Range header itself still reaches the handler.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto all = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->answer(req, res);
  };
  s.Get(".*", all);
  s.Post(".*", all);
  s.Put(".*", all);
  s.Patch(".*", all);
  s.Delete(".*", all);
  s.Options(".*", all);
  s.set_keep_alive_timeout(2);
  // Binding before the thread starts makes the port known, and a failure can be thrown to the
  // caller.
  impl_->port = s.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  // The constructor then waits until the server runs, so a test can connect as soon as it returns.
  impl_->thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that a waiting reply cannot miss the change between its check and its sleep.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->http->stop();
  // Joined before impl_ is destroyed, because the handlers use it through raw pointers.
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Replaces an earlier handler for the same method and path, and may be called while the server
// runs.
void Server::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

int Server::port() const { return impl_->port; }

std::string Server::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) +
         std::string(path);
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

}  // namespace tarn::fake

// The race detector cannot see the atomics inside libraries not built for it
// (OpenSSL's reference counts, the guards of httplib's function-local
// statics), so it reports their orderly hand-overs as races.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcrypto.so\nrace:libssl.so\nrace:libcpp-httplib.so\n";
}
