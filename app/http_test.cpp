/*
 * Exercises the HTTP client end to end against fake::Server objects: what requests carry, how
 * statuses, redirects, time limits and refused input come back, certificate checks, and streaming
 * with ranges, cancel and callback errors. Handlers such as echo and file build the replies, and
 * tables of cases run under SCOPED_TRACE so that a failure names its row. The TLS set-up is built
 * once per process, so the test of a failed set-up runs its checks in a child process. The
 * environment must name a usable SSL_CERT_FILE.
 */
#include "app/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "testing/fake_server.h"

namespace tarn::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Echoes what arrived: method, body and a few headers.
fake::Reply echo(const fake::Request& r) {
  // Sends the request back as JSON, so a test can compare what arrived with what it asked for. The
  // 201 shows that the client passes on the actual status.
  Json j = {{"method", r.method},
            {"body", r.body},
            {"type", r.header("Content-Type")},
            {"agent", r.header("User-Agent")},
            {"x", r.header("X-Test")}};
  return {201, {{"Content-Type", "application/json"}, {"X-Seen", "yes"}}, json::compact(j)};
}

// Serves `body` honouring "Range: bytes=N-" when `ranges` is true.
fake::Handler file(std::string body, bool ranges = true, std::optional<size_t> cut = {}) {
  // Captures by value: the handler outlives this call and needs its own copy of the body.
  return [=](const fake::Request& r) {
    fake::Reply reply;
    std::string range = r.header("Range");
    size_t from = 0;
    // rfind at position 0 is a starts-with test. For "bytes=60000-" the rest is "60000-", and
    // stoul stops at the dash, giving 60000.
    if (ranges && range.rfind("bytes=", 0) == 0) from = std::stoul(range.substr(6));
    // Offset 0, or a handler with ranges off, falls through to a reply with the whole body and no
    // Content-Range.
    if (from > 0) {
      reply.status = 206;
      // With 100000 bytes and from 60000 this reads "bytes 60000-99999/100000"; the end of a range
      // is inclusive, hence the minus one.
      reply.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                             std::to_string(body.size() - 1) + "/" +
                                             std::to_string(body.size())}};
    }
    reply.body = body.substr(from);
    // cut counts from the start of the whole body, cut_at from the start of this reply, so from is
    // subtracted. A request that starts at or past the cut is served without one.
    if (cut && *cut > from) reply.cut_at = *cut - from;
    reply.piece = 4096;
    return reply;
  };
}

// Running numbers make a shifted or repeated slice differ from the right one, which a single
// repeated letter would hide. text_of(5) builds "0,1,2," and cuts it to "0,1,2".
std::string text_of(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + ",";
  s.resize(n);
  return s;
}

TEST(Http, RequestsCarryMethodBodyAndHeaders) {
  fake::Server server;
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) server.route(m, "/echo", echo);

  auto agent = http_agent();
  // X-Test is set here so the POST case, which brings its own, can show that the request's header
  // wins, while the other cases show the agent's value.
  agent.headers = {{"X-Test", "from agent"}, {"Accept", "text/plain"}};
  auto client = agent.build();

  // The POST body holds a NUL with an explicit length of 3, so a client that treated bodies as C
  // strings would fail. Its empty type checks that no form label is added to a body without a
  // Content-Type.
  struct Case {
    Request req;
    std::string body, type, x;
  } cases[] = {
      {Request::get(server.url("/echo")), "", "", "from agent"},
      {{"POST", server.url("/echo"), {{"X-Test", "own"}}, std::string("a\0b", 3)},
       std::string("a\0b", 3), "", "own"},
      {Request::json("PUT", server.url("/echo"), Json{{"k", 1}}), R"({"k":1})", "application/json",
       "from agent"},
      {{"PATCH", server.url("/echo"), {{"Content-Type", "text/csv"}}, "a,b"}, "a,b", "text/csv",
       "from agent"},
      {{"DELETE", server.url("/echo"), {}, ""}, "", "", "from agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.method);
    auto res = client.send(c.req);
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 201);
    // Asked for in lower case although the server sends "X-Seen": names match in any case.
    EXPECT_EQ(res->header("x-seen"), "yes");
    auto got = res->json();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ((*got)["method"], c.req.method);
    EXPECT_EQ((*got)["body"], c.body);
    EXPECT_EQ((*got)["type"], c.type);
    EXPECT_EQ((*got)["x"], c.x);
    // Compares the prefix only, so the test does not change with the version.
    EXPECT_THAT((*got)["agent"].get<std::string>(), StartsWith("Tarn/"));
  }
  // One client keeps its connection for the next request.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(Http, StatusesAndHeadAnswerAsResponses) {
  fake::Server server;
  server.route("GET", "/gone", [](const fake::Request&) {
    return fake::Reply{410, {{"Retry-After", "5"}}, "gone for good"};
  });
  auto client = http_agent().build();
  // The query holds a made-up secret so that the status_error check below can show it left out of
  // the text.
  auto res = client.send(Request::get(server.url("/gone?token=secret")));
  // A 410 is still an answer: the Result is ok and failed() tells about the status.
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_TRUE(res->failed());
  EXPECT_EQ(res->body, "gone for good");
  EXPECT_EQ(res->header("RETRY-AFTER"), "5");
  EXPECT_EQ(res->status_error(), server.url("/gone") + ": status code 410");

  // Only GET is routed for this path; the reply to HEAD carries the same status but no body.
  auto head = client.send({"HEAD", server.url("/gone"), {}, ""});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->status, 410);
  EXPECT_EQ(head->body, "");

  auto none = client.send(Request::get(server.url("/nowhere")));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->status, 404);
}

// Checks the routing of the fake server itself, which the other tests rely on.
TEST(Http, FakeServerRoutesByMethodAndPath) {
  fake::Server server;
  auto says = [](std::string what) {
    return [what](const fake::Request& r) { return fake::Reply{200, {}, what + " " + r.target}; };
  };
  // The three patterns overlap: "/items/a/b" fits the first two, and "/items/special" the first
  // and the third. The table expects the closer match to answer.
  server.route("GET", "/items/*", says("any"));
  server.route("GET", "/items/a/*", says("deeper"));
  server.route("GET", "/items/special", says("exact"));
  struct Case {
    const char* method;
    const char* target;
    long status;
    const char* body;
  } cases[] = {
      {"GET", "/items/42?x=1", 200, "any /items/42?x=1"},
      {"GET", "/items/a/b", 200, "deeper /items/a/b"},
      {"GET", "/items/special", 200, "exact /items/special"},
      {"HEAD", "/items/42", 200, ""},
      {"POST", "/items/42", 404, "no route for POST /items/42"},
      {"GET", "/item", 404, "no route for GET /item"},
  };
  auto client = http_agent().build();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = client.send({c.method, server.url(c.target), {}, ""});
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  EXPECT_EQ(server.requests().size(), std::size(cases));
  // path leaves out the query, while the replies above show that target keeps it.
  EXPECT_EQ(server.requests()[0].path, "/items/42");
}

TEST(Http, RefusesHeadersThatWouldForgeOthers) {
  fake::Server server;
  auto client = http_agent().build();
  // Three ways to break a header: a line break in the value, a space in the name and a colon in
  // the name.
  for (Headers h : {Headers{{"X-A", "v\r\nX-Injected: 1"}}, Headers{{"Bad Name", "v"}},
                    Headers{{"X-A:", "v"}}}) {
    SCOPED_TRACE(h[0].first);
    auto res = client.send({"GET", server.url("/"), h, ""});
    ASSERT_FALSE(res.ok());
    EXPECT_THAT(res.error(), HasSubstr("invalid header"));
  }
  // The method is written into the request line as well, so it goes through the same name check as
  // header names.
  auto method = client.send({"GET /x HTTP/1.1\r\n", server.url("/"), {}, ""});
  EXPECT_FALSE(method.ok());
  // The server saw nothing, which shows that the checks come before any transfer.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Http, RedirectsAreFollowedOnlyUpToTheLimit) {
  fake::Server server;
  server.route("GET", "/final", [](const fake::Request&) { return fake::Reply{200, {}, "here"}; });
  // The Location is a bare path, so the client must resolve it against the address it asked. X-Hop
  // marks the headers of the first answer.
  server.route("GET", "/hop", [&](const fake::Request&) {
    return fake::Reply{302, {{"Location", "/final"}, {"X-Hop", "1"}}, "moved"};
  });
  // Points at itself, so the default limit of 5 redirects is sure to be used up.
  server.route("GET", "/loop", [&](const fake::Request&) {
    return fake::Reply{302, {{"Location", "/loop"}}, ""};
  });
  // A redirect out of http and https, which must end in an error and not in a local file's
  // content.
  server.route("GET", "/file", [&](const fake::Request&) {
    return fake::Reply{302, {{"Location", "file:///etc/passwd"}}, ""};
  });

  auto follow = http_agent().build();
  auto res = follow.send(Request::get(server.url("/hop")));
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "here");
  EXPECT_EQ(res->url, server.url("/final"));
  EXPECT_FALSE(res->header("X-Hop"));  // headers are the last answer's

  auto agent = http_agent();
  // With no redirects allowed the 302 is a result like any other, with its Location for the caller
  // to read.
  agent.redirects = 0;
  auto stay = agent.build().send(Request::get(server.url("/hop")));
  ASSERT_TRUE(stay.ok()) << stay.error();
  EXPECT_EQ(stay->status, 302);
  EXPECT_EQ(stay->header("Location"), "/final");

  // Uses the same client as the first request, so its handle must work again for another transfer
  // after a success.
  auto loop = follow.send(Request::get(server.url("/loop")));
  ASSERT_FALSE(loop.ok());
  EXPECT_THAT(loop.error(), StartsWith("too many redirects from " + server.url("/loop")));

  auto local = follow.send(Request::get(server.url("/file")));
  EXPECT_FALSE(local.ok());
}

// Each limit meets a reply that holds back for 5 seconds. Ending within 4 shows that the limit,
// not the server, finished the request.
TEST(Http, TimeLimitsEndStalledRequests) {
  fake::Server server;
  server.route("GET", "/stall", [](const fake::Request&) {
    fake::Reply r{200, {}, "late"};
    r.delay = 5s;
    return r;
  });
  server.route("GET", "/drip", [](const fake::Request&) {
    fake::Reply r{200, {}, text_of(4000)};
    // Sends 100 bytes of 4000 and then pauses, so the answer has begun when the silence starts;
    // this is what the read and low speed limits have to notice.
    r.piece = 100;
    r.pause = 5s;
    return r;
  });
  // read_timeout is checked about once a second, so its 500 ms may take longer than a second to
  // act, still well under the 4 allowed. The low speed case ends once the average stays below 1000
  // bytes per second for 1 second.
  struct Case {
    const char* name;
    const char* path;
    std::function<void(Agent&)> set;
  } cases[] = {
      {"overall", "/stall", [](Agent& a) { a.timeout = 300ms; }},
      {"read", "/drip", [](Agent& a) { a.read_timeout = 500ms; }},
      {"low speed", "/drip", [](Agent& a) { a.low_speed = LowSpeed{1000, 1s}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto agent = http_agent();
    c.set(agent);
    auto start = std::chrono::steady_clock::now();
    auto res = agent.build().send(Request::get(server.url(c.path)));
    ASSERT_FALSE(res.ok());
    // All three limits share the start of the text, though the read limit is found by on_xfer and
    // the other two by libcurl.
    EXPECT_THAT(res.error(), StartsWith(server.url(c.path) + " did not answer in time: "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
}

TEST(Http, UnreachableAddressesNameTheAddressWithoutSecrets) {
  int port;
  {
    // The server lives just for this block: its port was in use a moment ago and is closed
    // afterwards, so a connection should be refused.
    fake::Server gone;
    port = gone.port();
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto res = http_agent().build().send(Request::get("http://user:pw@127.0.0.1:" +
                                                    std::to_string(port) + "/a?key=secret#f"));
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error(), StartsWith("could not reach " + base + "/a: "));
  // Leaves out the first letter to match both "Connect" and "connect" in libcurl's wording.
  EXPECT_THAT(res.error(), HasSubstr("onnect"));
  EXPECT_THAT(res.error(), ::testing::Not(HasSubstr("secret")));
  EXPECT_THAT(res.error(), ::testing::Not(HasSubstr("pw")));

  // The secret sits in the path here, where shown_url would leave it, so the request gives its own
  // display address.
  Request named = Request::get(base + "/bot123:token/getMe");
  named.shown = base + "/bot…/getMe";
  auto hidden = http_agent().build().send(named);
  ASSERT_FALSE(hidden.ok());
  EXPECT_THAT(hidden.error(), StartsWith("could not reach " + named.shown + ": "));

  // The transfer is limited to http and https, so another scheme fails even as the first address.
  auto other = http_agent().build().send(Request::get("ftp://127.0.0.1/x"));
  EXPECT_FALSE(other.ok());
}

TEST(Http, ShownAddressesDropUserQueryAndFragment) {
  // The third row gains a "/" because the address is written out anew. The fourth cannot be parsed
  // and takes the plain text route, which cuts at the "?". The fifth has an unknown scheme but
  // still loses its user part.
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:pw@api.example:8443/a/b?key=secret#frag", "https://api.example:8443/a/b"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"https://api.example", "https://api.example/"},
      {"not an address?key=secret", "not an address"},
      {"weird://user:pw@host/x?y", "weird://host/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(shown_url(c.url), c.shown);
  }
}

TEST(HttpTls, VerifiesCertificateAndHostName) {
  // A second authority that the trust store does not hold; it signs the certificate of unknown_ca.
  fake::TestCa stranger;
  fake::Server trusted(fake::Server::Tls);
  fake::Server unknown_ca(fake::Server::Tls, &stranger);
  fake::Server wrong_name(fake::Server::Tls, nullptr, {"elsewhere.test"});
  // The three servers answer alike, so a refusal can only come from the certificate check.
  for (auto* s : {&trusted, &unknown_ca, &wrong_name})
    s->route("GET", "/", [](const fake::Request&) { return fake::Reply{200, {}, "secure"}; });

  ASSERT_TRUE(shared_tls().ready()) << shared_tls().error();
  EXPECT_THAT(shared_tls().trust(), HasSubstr("system trust store"));
  struct Case {
    const char* name;
    fake::Server* server;
    const char* error;  // empty: accepted
  } cases[] = {
      {"signed by the trusted CA", &trusted, ""},
      {"signed by another CA", &unknown_ca, "certificate"},
      {"for another host name", &wrong_name, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto agent = http_agent();
    // Compares addresses, not contents: the agent must hold the one shared object.
    EXPECT_EQ(agent.tls.get(), &shared_tls());
    auto res = agent.build().send(Request::get(c.server->url("/")));
    if (!*c.error) {
      ASSERT_TRUE(res.ok()) << res.error();
      EXPECT_EQ(res->body, "secure");
    } else {
      ASSERT_FALSE(res.ok());
      // A failed handshake leaves no HTTP status, so perform words it as an address it could not
      // reach.
      EXPECT_THAT(res.error(), StartsWith("could not reach " + c.server->url("/") + ": "));
      EXPECT_THAT(res.error(), HasSubstr(c.error));
    }
  }
}

TEST(HttpTls, OneSetUpServesEveryClientAndThread) {
  fake::Server server(fake::Server::Tls);
  server.route("GET", "/", [](const fake::Request&) { return fake::Reply{200, {}, "ok"}; });
  std::atomic<int> good{0};
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed,
  // and the joins come before the reads.
  std::vector<const Tls*> seen(12);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 3; ++n) {
        auto agent = http_agent();
        seen[i] = agent.tls.get();
        auto res = agent.build().send(Request::get(server.url("/")));
        if (res.ok() && res->body == "ok") ++good;
      }
    });
  for (auto& t : threads) t.join();
  // 12 threads with 3 requests each make 36 good answers; one failure anywhere shows in the sum.
  EXPECT_EQ(good.load(), 36);
  // The set folds equal pointers, so it matches only if all threads saw the same object.
  EXPECT_EQ(std::set<const Tls*>(seen.begin(), seen.end()), std::set<const Tls*>{&shared_tls()});
}

// Runs in a fresh process: the set-up is built once per process.
int fallback_when_no_trust_store() {
  ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  ::setenv("SSL_CERT_DIR", "/nonexistent/certs", 1);
  int failures = 0;
  // Prints and counts instead of using test macros, because the result has to leave the child
  // process as its exit code. The comma puts both actions under the one if.
  auto check = [&](bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "failed: %s\n", what), ++failures;
  };
  fake::Server plain;
  fake::Server secure(fake::Server::Tls);
  plain.route("GET", "/", [](const fake::Request&) { return fake::Reply{200, {}, "plain"}; });
  secure.route("GET", "/", [](const fake::Request&) { return fake::Reply{200, {}, "secure"}; });

  // The variables are changed before this call because build_tls reads them once, when the set-up
  // is first asked for.
  auto agent = http_agent();
  check(!shared_tls().ready(), "the set-up failed");
  // The error names the places that were searched, so the path set above must appear in it.
  check(shared_tls().error().find("/nonexistent/ca.pem") != std::string::npos, "error kept");
  check(shared_tls().trust() == "libcurl's own certificate bundle", "trust named");
  check(agent.tls == nullptr, "agent keeps curl's own TLS");
  auto res = agent.build().send(Request::get(plain.url("/")));
  check(res.ok() && res->body == "plain", "plain request works");
  // curl's own bundle does not hold the test CA: verification is still on.
  auto tls = agent.build().send(Request::get(secure.url("/")));
  check(!tls.ok(), "unknown CA refused");

  // Not retried, even once the store would be there.
  ::setenv("SSL_CERT_FILE", ::getenv("TARN_TEST_CA"), 1);
  // The variable now names a real file, yet the stored failure stays: the static in tls_holder is
  // not built again.
  check(!shared_tls().ready() && http_agent().tls == nullptr, "not retried");
  return failures;
}

TEST(HttpTls, FailedSetUpFallsBackAndIsNotRetried) {
  // This style starts the test program anew for the child instead of just forking, so the child
  // does not inherit a set-up built by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Kept under another name, since the child overwrites SSL_CERT_FILE and later needs the real
  // path.
  const char* ca = ::getenv("SSL_CERT_FILE");
  ASSERT_TRUE(ca);
  ::setenv("TARN_TEST_CA", ca, 1);
  // The exit code is the number of failed checks, so 0 means that all of them held.
  EXPECT_EXIT(std::exit(fallback_when_no_trust_store()), ::testing::ExitedWithCode(0), "");
}

TEST(HttpStream, DeliversChunksFromTheRangeStart) {
  const std::string body = text_of(100'000);
  fake::Server server;
  server.route("GET", "/file", file(body));
  server.route("GET", "/whole", file(body, false));

  // In the last two rows the caller asks for the same offset. Only the server's answer decides:
  // 206 starts at 60000, while 200 starts over at 0.
  struct Case {
    const char* path;
    std::uint64_t from;
    long status;
    std::uint64_t start;
  } cases[] = {
      {"/file", 0, 200, 0},
      {"/file", 60'000, 206, 60'000},
      {"/whole", 60'000, 200, 0},  // the server ignored the range: start over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + std::to_string(c.from));
    std::string got;
    std::optional<Fetched> head;
    std::uint64_t last_done = 0, last_total = 0;
    Stream to;
    to.from = c.from;
    to.on_head = [&](const Fetched& f) {
      // Nothing may have been delivered yet when the head arrives.
      EXPECT_TRUE(got.empty());
      head = f;
      return Status{};
    };
    to.on_chunk = [&](std::string_view s) {
      got.append(s);
      return Status{};
    };
    to.on_progress = [&](std::uint64_t done, std::uint64_t total) {
      last_done = done;
      last_total = total;
    };
    auto res = http_agent().build().fetch(Request::get(server.url(c.path)), to);
    ASSERT_TRUE(res.ok()) << res.error();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->start, c.start);
    EXPECT_EQ(head->total, body.size());
    // For the ranged case 100000 - 60000 leaves 40000 bytes received, while progress below still
    // counts the whole 100000.
    EXPECT_EQ(res->received, body.size() - c.start);
    EXPECT_EQ(got, body.substr(c.start));
    // Holds the value of the last call. It reaches the full size because fetch reports once more
    // at the end, whatever the interval.
    EXPECT_EQ(last_done, body.size());
    EXPECT_EQ(last_total, body.size());
    // Starting at 0 must send no Range header at all.
    EXPECT_EQ(server.requests().back().header("Range"),
              c.from ? "bytes=" + std::to_string(c.from) + "-" : "");
  }
}

TEST(HttpStream, ResumesAfterTheConnectionBreaks) {
  const std::string body = text_of(50'000);
  fake::Server server;
  server.route("GET", "/broken", file(body, true, 20'000));
  server.route("GET", "/file", file(body));

  std::string got;
  Stream to;
  // The same function serves both transfers and appends to one string, so the pieces have to join
  // without a gap or an overlap.
  to.on_chunk = [&](std::string_view s) {
    got.append(s);
    return Status{};
  };
  auto client = http_agent().build();
  auto first = client.fetch(Request::get(server.url("/broken")), to);
  ASSERT_FALSE(first.ok());
  // The status had arrived before the cut, hence "broke off" and not "could not reach".
  EXPECT_THAT(first.error(), StartsWith("the answer from " + server.url("/broken") + " broke off: "));
  EXPECT_EQ(got, body.substr(0, 20'000));

  // Goes on at 20000, the number of bytes already held; the second answer adds the other 30000.
  to.from = got.size();
  auto rest = client.fetch(Request::get(server.url("/file")), to);
  ASSERT_TRUE(rest.ok()) << rest.error();
  EXPECT_EQ(rest->status, 206);
  EXPECT_EQ(got, body);
}

TEST(HttpStream, CancelAndCallbackErrorsEndTheTransfer) {
  const std::string body = text_of(200'000);
  fake::Server server;
  server.route("GET", "/file", file(body));
  // Sends 10 of 1000 bytes and then rests for 10 seconds, so a quick end must come from the cancel
  // flag.
  server.route("GET", "/stall", [](const fake::Request&) {
    fake::Reply r{200, {}, text_of(1000)};
    r.piece = 10;
    r.pause = 10s;
    return r;
  });
  server.route("GET", "/missing", [](const fake::Request&) {
    return fake::Reply{404, {}, "no such model"};
  });

  {
    SCOPED_TRACE("cancel raised by a chunk");
    std::atomic<bool> cancel{false};
    size_t chunks = 0;
    Stream to;
    to.cancel = &cancel;
    to.on_chunk = [&](std::string_view) {
      ++chunks;
      // Raised from inside the callback: the current chunk still counts, and on_write sees the
      // flag before it would deliver the next one.
      cancel = true;
      return Status{};
    };
    auto res = http_agent().build().fetch(Request::get(server.url("/file")), to);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), kCancelled);
    EXPECT_EQ(chunks, 1u);
  }
  {
    SCOPED_TRACE("cancel while nothing arrives");
    std::atomic<bool> cancel{false};
    Stream to;
    to.cancel = &cancel;
    std::thread raise([&] {
      // Gives the transfer time to start and fall silent, so the flag is found by the periodic
      // on_xfer check and not by an arriving chunk.
      std::this_thread::sleep_for(300ms);
      cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    auto res = http_agent().build().fetch(Request::get(server.url("/stall")), to);
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the program.
    raise.join();
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  {
    SCOPED_TRACE("an error of the writer");
    Stream to;
    to.on_chunk = [](std::string_view) { return Status(fail("does not write: disk full")); };
    auto res = http_agent().build().fetch(Request::get(server.url("/file")), to);
    ASSERT_FALSE(res.ok());
    // The callback's text comes back unchanged, without an address put in front.
    EXPECT_EQ(res.error(), "does not write: disk full");
  }
  {
    SCOPED_TRACE("an error status keeps its body away from the writer");
    bool wrote = false;
    Stream to;
    to.on_chunk = [&](std::string_view) {
      wrote = true;
      return Status{};
    };
    auto res = http_agent().build().fetch(Request::get(server.url("/missing")), to);
    // A 404 does not make fetch fail; its body is kept in the result and on_chunk is not called.
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "no such model");
    EXPECT_EQ(res->status_error(), server.url("/missing") + ": status code 404");
    EXPECT_FALSE(wrote);
  }
  {
    SCOPED_TRACE("the head refused");
    Stream to;
    to.on_head = [](const Fetched& f) {
      // Both branches are spelled as Status because the conditional operator needs one common
      // type.
      return f.status == 200 ? Status(fail("cannot create the file: read-only")) : Status{};
    };
    auto res = http_agent().build().fetch(Request::get(server.url("/file")), to);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), "cannot create the file: read-only");
  }
}

}  // namespace
}  // namespace tarn::http
