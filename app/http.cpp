/*
 * Runs blocking HTTP transfers on libcurl and turns their outcome into a response or an error
 * text. send and fetch both go through perform, which checks the request, sets up the easy handle
 * and blocks while libcurl calls on_header, on_write and on_xfer; these share one Transfer on the
 * caller's stack. Without a Stream the body gathers in the Transfer; with one, the head is worked
 * out first and 2xx chunks go to the caller's functions. The curl share and the certificate store
 * are process-wide, built on first use and kept, and curl_state must run before a handle is made.
 */
#include "app/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>

namespace tarn::http {

// Owns one reference to the OpenSSL store. X509_STORE_free accepts null, so a Store whose
// X509_STORE_new failed can still be destroyed.
struct Tls::Store {
  X509_STORE* x509 = nullptr;
  ~Store() { X509_STORE_free(x509); }
};

namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only, so the result does not depend on the locale; the four-iterator
// std::equal answers false when the lengths differ.
bool iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

// The result is a view into the caller's characters and must not outlive them. Line ends are cut
// from the back only, where libcurl's header lines carry them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Digits only: a sign, a space or an empty text gives nullopt. Nineteen digits stay below 2^64
// (about 1.8e19), so the sum cannot overflow; a 20-digit number is refused even if it would fit.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// libcurl's process-wide state: global init and the share of DNS answers
// and TLS sessions between short-lived clients. Connections are not shared:
// libcurl does not support a shared connection pool across threads.
struct Curl {
  // Stays null when curl_share_init fails; perform then leaves the share out and clients work
  // without it.
  CURLSH* share = nullptr;
  // One lock per kind of shared data, as libcurl asks; each guards that kind.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

Curl& curl_state() {
  static Curl* state = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* c = new Curl;  // lives as long as the process: clients may outlive statics
    c->share = curl_share_init();
    if (c->share) {
      // libcurl passes the kind of data it is about to touch, which picks the mutex. The unary
      // plus turns the lambda into a plain function pointer, needed because curl_share_setopt is
      // variadic and would not convert it.
      curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC,
                        +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
                          static_cast<Curl*>(u)->locks[size_t(d)].lock();
                        });
      curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
        static_cast<Curl*>(u)->locks[size_t(d)].unlock();
      });
      curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
      curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return c;
  }();
  return *state;
}

// Reports the oldest error in this thread's OpenSSL queue and drops the rest, so that a later
// OpenSSL call does not find stale entries.
std::string openssl_reason() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

const char* env_or(const char* name, const char* fallback) {
  const char* v = ::getenv(name);
  return v ? v : fallback;
}

// Whether any folder of a ':'-separated list holds at least one entry.
bool any_folder_has_entries(std::string_view list) {
  // Takes one folder per round: "/a:/b" tries "/a", then "/b". A missing or unreadable folder sets
  // ec instead of throwing and counts as having no entries.
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string dir(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (!ec && it != std::filesystem::directory_iterator()) return true;
  }
  return false;
}

// Decides between the system store and libcurl's bundle. A non-empty error string is what marks a
// Tls as not ready, so both failing returns pass a text and a null store.
std::shared_ptr<const Tls> build_tls() {
  const std::string fallback = "libcurl's own certificate bundle";
  auto store = std::make_shared<Tls::Store>();
  store->x509 = X509_STORE_new();
  if (!store->x509)
    return std::make_shared<Tls>("could not make a certificate store: " + openssl_reason(),
                                 fallback, nullptr);
  // The same places, and the same variables, as OpenSSL's own defaults.
  const std::string file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  const std::string dirs = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  X509_STORE_load_file(store->x509, file.c_str());
  // Counting the loaded objects tells whether the file gave any certificate. Folders cannot be
  // judged this way: OpenSSL looks their certificates up by name during verification, so the count
  // would not show them, hence the check for entries.
  const bool from_file = sk_X509_OBJECT_num(X509_STORE_get0_objects(store->x509)) > 0;
  const bool from_dirs = any_folder_has_entries(dirs);
  if (from_dirs) X509_STORE_load_path(store->x509, dirs.c_str());
  // A missing file is not a fault while a folder has certificates.
  ERR_clear_error();
  if (!from_file && !from_dirs)
    return std::make_shared<Tls>("the system trust store has no certificates (looked in " + file +
                                     " and " + dirs + ")",
                                 fallback, nullptr);
  return std::make_shared<Tls>("", "the system trust store (" + file + ", " + dirs + ")",
                               std::move(store));
}

// The static keeps whichever result the first call built, a failure included. Holding a shared_ptr
// lets agents share ownership, while shared_tls hands out a reference to the same object.
const std::shared_ptr<const Tls>& tls_holder() {
  static const std::shared_ptr<const Tls> tls = build_tls();
  return tls;
}

// libcurl calls this for a new SSL_CTX before its handshake. The set1 form takes a reference of
// its own, so freeing the context does not free the store that other clients use.
CURLcode on_ssl_ctx(CURL*, void* ctx, void* data) {
  auto* ssl = static_cast<SSL_CTX*>(ctx);
  SSL_CTX_set1_cert_store(ssl, static_cast<Tls::Store*>(data)->x509);
  SSL_CTX_set_min_proto_version(ssl, TLS1_2_VERSION);
  return CURLE_OK;
}

// The characters allowed in a method or a header name. "PATCH" passes; "Bad Name" fails at the
// space, "X-A:" at the colon, and an empty text fails too.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 127 || std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) !=
                                     std::string_view::npos)
      return false;
  return true;
}

// The explicit length 3 makes the NUL part of the set. It matters because Slist::add passes a C
// string, which would end at a NUL inside the value.
bool is_header_value(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// "Content-Range: bytes 100-199/1000" -> (100, 1000); the total may be "*".
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> content_range(
    std::string_view v) {
  v = trim(v);
  if (v.substr(0, 6) != "bytes ") return {};
  v.remove_prefix(6);
  size_t dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return {};
  return {decimal(trim(v.substr(0, dash))), decimal(trim(v.substr(slash + 1)))};
}

}  // namespace

std::optional<std::string> header(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

const Tls& shared_tls() { return *tls_holder(); }

Agent http_agent() {
  Agent a;
  const auto& tls = tls_holder();
  if (tls->ready()) a.tls = tls;
  return a;
}

// Copies the settings, so one Agent can build several clients and later changes to it do not reach
// those already built.
Client Agent::build() const { return Client(*this); }

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::json(std::string method, std::string url, const Json& body) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json::compact(body);
  return r;
}

std::string Response::status_error() const { return shown + ": status code " + std::to_string(status); }

Result<Json> Response::json() const {
  Json v;
  if (!json::parse(body, v)) return fail("the answer from " + shown + " is not JSON");
  return v;
}

std::string Fetched::status_error() const { return shown + ": status code " + std::to_string(status); }

std::string shown_url(std::string_view url) {
  std::string text(url);
  CURLU* u = curl_url();
  std::string out;
  if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    // Setting a part to null removes it from the handle.
    for (CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT})
      curl_url_set(u, part, nullptr, 0);
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  if (!out.empty()) return out;
  // Not a URL curl can read: still never show a user part or a query.
  text = text.substr(0, text.find_first_of("?#"));
  size_t scheme = text.find("://");
  size_t at = text.find('@', scheme == std::string::npos ? 0 : scheme + 3);
  if (scheme != std::string::npos && at != std::string::npos && at < text.find('/', scheme + 3))
    text.erase(scheme + 3, at - scheme - 2);
  return text;
}

namespace detail {

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const Stream* stream = nullptr;  // null: the body is collected whole
  std::optional<std::chrono::milliseconds> read_timeout;

  Headers headers;   // of the answer being received
  std::string body;  // the whole body, or a non-2xx answer's first 64 KiB
  Fetched head;
  // Keeps on_head to one call: on_write checks it before the first chunk, and fetch once the
  // transfer is over.
  bool head_done = false;
  bool deliver = false;  // chunks go to the stream

  // perform returns this text as it stands, ahead of libcurl's own reason.
  std::string error;  // set by a callback that ended the transfer
  bool read_timed_out = false;
  // Starts when the Transfer is made, so time spent connecting counts towards read_timeout too.
  Clock::time_point last_byte = Clock::now();
  curl_off_t last_down = 0, last_up = 0;
  Clock::time_point last_progress = Clock::now();

  // A transfer without a stream has no flag to read, so send cannot be cancelled.
  bool cancelled() const { return stream && stream->cancel && stream->cancel->load(); }

  // The final answer's head is in: tell the stream where its body starts.
  bool start_head() {
    head_done = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = status;
    head.headers = headers;
    auto length = header(headers, "Content-Length");
    std::optional<std::uint64_t> size = length ? decimal(trim(*length)) : std::nullopt;
    // A 206 tells where its part begins. With "bytes 60000-99999/100000" start is 60000 and total
    // 100000; if the total is "*", a Content-Length of 40000 plus 60000 gives the same. Without a
    // readable range the requested offset stands in.
    if (status == 206) {
      auto range = header(headers, "Content-Range");
      auto [first, whole] = range ? content_range(*range) : decltype(content_range("")){};
      head.start = first.value_or(stream->from);
      head.total = whole ? whole : size ? std::optional<std::uint64_t>(*size + head.start) : std::nullopt;
    } else {
      // Any other status describes its body from the first byte, even if a range was asked for.
      head.start = 0;
      head.total = size;
    }
    deliver = status >= 200 && status < 300;
    if (stream->on_head) {
      Status s = stream->on_head(head);
      if (!s.ok()) {
        error = s.error();
        return false;
      }
    }
    return true;
  }

  // The last call skips the interval check, so the closing numbers are reported even if a chunk
  // was reported a moment before. An unknown total goes out as 0.
  void progress(bool last) {
    if (!stream->on_progress || !deliver) return;
    auto now = Clock::now();
    if (!last && now - last_progress < stream->progress_every) return;
    last_progress = now;
    stream->on_progress(head.start + head.received, head.total.value_or(0));
  }
};

}  // namespace detail

namespace {

constexpr size_t kKeptBody = 64 * 1024;

size_t on_header(char* p, size_t size, size_t n, void* data) {
  auto& t = *static_cast<detail::Transfer*>(data);
  std::string_view line(p, size * n);
  t.last_byte = Clock::now();
  if (line.substr(0, 5) == "HTTP/") {
    t.headers.clear();  // a new answer: a redirect's or an interim one's headers are dropped
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

// The order matters: cancel is checked before the caller sees more data, and the head goes out
// before the first chunk. libcurl does not pass on the bodies of redirects it follows, so the
// first call belongs to the final answer.
size_t on_write(char* p, size_t size, size_t n, void* data) {
  auto& t = *static_cast<detail::Transfer*>(data);
  const size_t len = size * n;
  t.last_byte = Clock::now();
  if (!t.stream) {
    t.body.append(p, len);
    return len;
  }
  if (t.cancelled()) {
    t.error = std::string(kCancelled);
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t.head_done && !t.start_head()) return CURL_WRITEFUNC_ERROR;
  // Returning len for dropped bytes too lets the transfer end normally. With 60000 bytes kept, a
  // chunk of 16384 adds 5536 and fills the 65536.
  if (!t.deliver) {
    if (t.body.size() < kKeptBody) t.body.append(p, std::min(len, kKeptBody - t.body.size()));
    return len;
  }
  if (t.stream->on_chunk) {
    Status s = t.stream->on_chunk(std::string_view(p, len));
    if (!s.ok()) {
      t.error = s.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Counted after on_chunk has accepted the chunk, so a refused one is not included.
  t.head.received += len;
  t.progress(false);
  return len;
}

// libcurl calls this about once a second even when idle, which is how a stalled transfer notices
// cancel and read_timeout. Comparing the counters catches sent bytes, which the other callbacks do
// not see. A non-zero return ends the transfer.
int on_xfer(void* data, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<detail::Transfer*>(data);
  if (t.cancelled()) {
    t.error = std::string(kCancelled);
    return 1;
  }
  auto now = Clock::now();
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_byte = now;
  }
  if (t.read_timeout && now - t.last_byte > *t.read_timeout) {
    t.read_timed_out = true;
    return 1;
  }
  return 0;
}

// Frees the list on every way out of perform. A failed append returns null and leaves the old list
// whole, so list is replaced only after the check.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

// A failed curl_easy_init leaves easy_ null; the constructor stays silent and perform reports it.
Client::Client(Agent agent) : agent_(std::move(agent)) {
  curl_state();
  easy_ = curl_easy_init();
}

Client::~Client() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

// Emptying the source's handle keeps its destructor from closing the handle that moved here.
Client::Client(Client&& other) noexcept
    : agent_(std::move(other.agent_)), easy_(std::exchange(other.easy_, nullptr)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    agent_ = std::move(other.agent_);
    easy_ = std::exchange(other.easy_, nullptr);
  }
  return *this;
}

// Succeeds when libcurl completed the transfer, whatever the status, and leaves the answer in t.
// Method and headers are checked before the handle is touched, so refused input sends nothing.
Status Client::perform(const Request& req, detail::Transfer& t) {
  const std::string shown = req.shown.empty() ? shown_url(req.url) : req.shown;
  CURL* c = static_cast<CURL*>(easy_);
  if (!c) return fail("could not reach " + shown + ": libcurl could not start a transfer");
  if (!is_token(req.method)) return fail("not an HTTP method: " + req.method);

  // The request's own headers win over the agent's of the same name.
  Headers sent;
  for (const auto& h : agent_.headers)
    if (!header(req.headers, h.first)) sent.push_back(h);
  sent.insert(sent.end(), req.headers.begin(), req.headers.end());
  // An offset of 60000 becomes "bytes=60000-"; a Range header set by the caller or the agent is
  // kept instead.
  if (t.stream && t.stream->from > 0 && !header(sent, "Range"))
    sent.emplace_back("Range", "bytes=" + std::to_string(t.stream->from) + "-");
  Slist list;
  for (const auto& [name, value] : sent) {
    // A line break in a header would let its text forge further headers.
    if (!is_token(name) || !is_header_value(value))
      return fail("invalid header \"" + name + "\" for " + shown);
    // In libcurl's list "Name;" sends a header with an empty value, while "Name:" would suppress
    // it. The two lines added after this loop use the second form on purpose.
    if (!list.add(value.empty() ? name + ";" : name + ": " + value))
      return fail("could not reach " + shown + ": out of memory");
  }
  const bool has_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" ||
                        req.method == "PATCH";
  // libcurl would otherwise label a body as a form and wait for "100 Continue".
  if (has_body && !header(sent, "Content-Type")) list.add("Content-Type:");
  list.add("Expect:");

  // Clears the options of the handle's last request but keeps its open connections for reuse.
  curl_easy_reset(c);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (curl_state().share) curl_easy_setopt(c, CURLOPT_SHARE, curl_state().share);

  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(agent_.connect_timeout.count()));
  if (agent_.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(agent_.timeout->count()));
  if (agent_.low_speed) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(agent_.low_speed->bytes_per_second));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(agent_.low_speed->during.count()));
  }
  if (!agent_.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, agent_.user_agent.c_str());
  // With 0 redirects a 302 comes back as the answer itself; a negative limit is treated as 0.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, agent_.redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(std::max(agent_.redirects, 0)));
  // An empty proxy also keeps libcurl from reading the proxy variables.
  curl_easy_setopt(c, CURLOPT_PROXY, agent_.proxy.c_str());

  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // on_ssl_ctx sets the same floor, but it is not installed when the agent has no store, so this
  // line covers that case.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  if (agent_.tls && agent_.tls->store()) {
    // The shared store replaces libcurl's own bundle, so skip loading that.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, agent_.tls->store().get());
  }

  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.list);
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !has_body) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // A custom request changes just the verb. POST needs none, since setting POSTFIELDS already
    // makes the request a POST.
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (has_body) {
      // The explicit size lets a body contain NUL bytes. POSTFIELDS does not copy, so req.body
      // must stay unchanged until curl_easy_perform returns.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    }
  }

  t.easy = c;
  t.read_timeout = agent_.read_timeout;
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_xfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Without this libcurl would not call on_xfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (t.stream) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);

  // Filled in before the transfer so that on_head already finds an address; the one after
  // redirects is known only at the end.
  t.head.url = req.url;
  t.head.shown = shown;
  const CURLcode rc = curl_easy_perform(c);
  char* where = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &where);
  if (where && t.head.url != where) {
    t.head.url = where;
    if (req.shown.empty()) t.head.shown = shown_url(t.head.url);
  }
  if (rc == CURLE_OK) return {};

  // Checked from the most specific cause down: a callback that ends the transfer shows up in rc
  // only as a general write or abort code.
  if (!t.error.empty()) return fail(t.error);
  if (t.read_timed_out)
    return fail(shown + " did not answer in time: nothing arrived for " +
                std::to_string(agent_.read_timeout->count()) + " ms");
  const std::string reason = errbuf[0] ? std::string(trim(errbuf)) : curl_easy_strerror(rc);
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail(shown + " did not answer in time: " + reason);
  if (rc == CURLE_TOO_MANY_REDIRECTS) return fail("too many redirects from " + shown + ": " + reason);
  // A status means an answer had begun, so the transfer broke off; with none, as after a refused
  // connection or a failed handshake, the address was not reached.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) return fail("the answer from " + shown + " broke off: " + reason);
  return fail("could not reach " + shown + ": " + reason);
}

Result<Response> Client::send(const Request& req) {
  detail::Transfer t;
  TARN_CHECK(perform(req, t));
  Response r;
  curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &r.status);
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.url = std::move(t.head.url);
  r.shown = std::move(t.head.shown);
  return r;
}

Result<Fetched> Client::fetch(const Request& req, const Stream& to) {
  detail::Transfer t;
  t.stream = &to;
  TARN_CHECK(perform(req, t));
  // An empty body never reached on_write: the head is still owed.
  if (!t.head_done && !t.start_head()) return fail(t.error);
  // Repeats the final count without regard to progress_every; progress itself stays quiet for a
  // non-2xx answer.
  t.progress(true);
  t.head.body = std::move(t.body);
  return std::move(t.head);
}

}  // namespace tarn::http
