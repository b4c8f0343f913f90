#include "net/http_session.h"
#include "net/trust_store.h"
#include "support/fixture_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace quorvane {
namespace {

using namespace std::chrono;
using test::FixtureServer;

SessionOptions options(milliseconds timeout = milliseconds(2000)) {
  SessionOptions o;
  o.headers = {{"User-Agent", "QuorvaneTest/1"}, {"Referer", "https://example.test/"}};
  o.timeout = timeout;
  o.extra_ca_file = test::test_ca().ca_file.string();
  return o;
}

TEST(HttpSession, KeepsCookiesFollowsRedirectsAndSendsItsHeaders) {
  FixtureServer server(FixtureServer::Scheme::https);
  server.on("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "NID=abc123; Path=/");
    res.set_redirect("/landing");
    res.set_content("redirect body that must not show", "text/plain");
  });
  server.serve("/landing", "landed");
  server.on("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
  HttpSession session(options());
  const HttpResponse first = session.get(server.url() + "/login");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "landed");
  EXPECT_EQ(first.url, server.url() + "/landing");
  const HttpResponse second = session.get(server.url() + "/echo", {{"q", "a b&c"}});
  EXPECT_EQ(second.body, "NID=abc123");

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].param("q"), "a b&c");
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("User-Agent"), "QuorvaneTest/1");
    EXPECT_EQ(r.header("Referer"), "https://example.test/");
  }
  // One connection served all three requests.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
}

TEST(HttpSession, StatusesAreReturnedAndRaisedOnRequest) {
  FixtureServer server;
  server.serve("/gone", "gone", 404, "text/plain");
  HttpSession session(options());
  const HttpResponse r = session.get(server.url() + "/gone");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "gone");
  EXPECT_THROW(r.raise_for_status(), HttpStatusError);
  EXPECT_NO_THROW((HttpResponse{399, "", ""}.raise_for_status()));
}

TEST(HttpSession, VerifiesCertificates) {
  FixtureServer trusted(FixtureServer::Scheme::https);
  trusted.serve("/", "ok");
  FixtureServer untrusted(FixtureServer::Scheme::https, &test::untrusted_ca());
  untrusted.serve("/", "ok");

  EXPECT_EQ(HttpSession(options()).get(trusted.url() + "/").body, "ok");
  EXPECT_THROW(HttpSession(options()).get(untrusted.url() + "/"), HttpError);
  SessionOptions no_extra_ca = options();
  no_extra_ca.extra_ca_file.reset();
  EXPECT_THROW(HttpSession(no_extra_ca).get(trusted.url() + "/"), HttpError);
  SessionOptions missing_ca = options();
  missing_ca.extra_ca_file = "/nonexistent/ca.pem";
  EXPECT_THROW(HttpSession(missing_ca).get(trusted.url() + "/"), HttpError);
}

// Every connection of every session with the same trust verifies against one certificate
// store, read once: new sessions and new connections (to another server, or after the first
// one is closed) load no store of their own.
TEST(HttpSession, ConnectionsShareOneCertificateStore) {
  FixtureServer a(FixtureServer::Scheme::https);
  a.serve("/", "a");
  FixtureServer b(FixtureServer::Scheme::https);
  b.serve("/", "b");
  FixtureServer untrusted(FixtureServer::Scheme::https, &test::untrusted_ca());
  untrusted.serve("/", "u");
  // The first request of this trust may load its store.
  EXPECT_EQ(HttpSession(options()).get(a.url() + "/").body, "a");
  const std::size_t loaded = trust_stores_loaded();
#ifndef _WIN32
  EXPECT_GE(loaded, 1u);  // libcurl runs on OpenSSL here: the store is shared
#endif
  for (int round = 0; round < 3; ++round) {
    HttpSession session(options());
    EXPECT_EQ(session.get(a.url() + "/").body, "a");
    EXPECT_EQ(session.get(b.url() + "/").body, "b");
    EXPECT_THROW(session.get(untrusted.url() + "/"), HttpError);
  }
  EXPECT_EQ(trust_stores_loaded(), loaded);
}

TEST(HttpSession, NeverFollowsHttpsDownToHttp) {
  FixtureServer plain;
  plain.serve("/", "plain");
  FixtureServer secure(FixtureServer::Scheme::https);
  secure.on("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url() + "/");
  });
  // The scheme is compared without regard to case: "HTTPS://" is https too.
  const std::string url = secure.url() + "/";
  ASSERT_EQ(url.rfind("https://", 0), 0u);
  for (const std::string& base : {url, "HTTPS" + url.substr(5), "HttpS" + url.substr(5)}) {
    SCOPED_TRACE(base);
    EXPECT_THROW(HttpSession(options()).get(base), HttpError);
  }
  EXPECT_TRUE(plain.seen().empty());
}

// A server that answers and then stops sending, or never answers: the request fails once no
// byte has come for the time-out, not seconds later.
TEST(HttpSession, StalledServerFailsWithinTheTimeout) {
  FixtureServer server;
  server.on("/body-stalls", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "text/html", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write("<html><body>", 12);
      server.hold(seconds(20));
      return false;
    });
  });
  server.on("/no-answer", [&](const httplib::Request&, httplib::Response& res) {
    server.hold(seconds(20));
    res.set_content("late", "text/plain");
  });
  for (const char* path : {"/body-stalls", "/no-answer"}) {
    for (auto timeout : {milliseconds(2000), milliseconds(3000)}) {
      HttpSession session(options(timeout));
      const auto start = steady_clock::now();
      EXPECT_THROW(session.get(server.url() + path), HttpError) << path;
      const auto took = steady_clock::now() - start;
      EXPECT_GE(took, timeout) << path;
      EXPECT_LT(took, timeout + milliseconds(400)) << path;
    }
  }
}

// The limit applies to each wait, not to the whole transfer.
TEST(HttpSession, SlowButSteadyAnswerSucceeds) {
  FixtureServer server;
  server.on("/drip", [](const httplib::Request&, httplib::Response& res) {
    // A type the server does not compress, so that each byte leaves at once.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= 6) {
                                         sink.done();
                                         return true;
                                       }
                                       std::this_thread::sleep_for(milliseconds(700));
                                       sink.write("x", 1);
                                       return true;
                                     });
  });
  HttpSession session(options(milliseconds(1500)));
  const auto start = steady_clock::now();
  EXPECT_EQ(session.get(server.url() + "/drip").body, "xxxxxx");
  EXPECT_GT(steady_clock::now() - start, milliseconds(3000));

  // Unless it takes longer in all than the whole-request limit.
  SessionOptions limited = options(milliseconds(1500));
  limited.request_limit = milliseconds(2000);
  try {
    HttpSession(limited).get(server.url() + "/drip");
    ADD_FAILURE() << "no error";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("took too long (more than 2000 ms in all)"),
              std::string::npos)
        << e.what();
  }
}

// A body past the limit fails the request, whether it has a length or never ends.
TEST(HttpSession, BodyPastTheLimitFails) {
  FixtureServer server;
  server.serve("/huge", std::string(9 * 1024 * 1024, 'x'), 200, "application/octet-stream");
  server.serve("/exact", std::string(1000, 'y'), 200, "application/octet-stream");
  server.serve("/one-more", std::string(1001, 'y'), 200, "application/octet-stream");
  server.on("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       const std::string chunk(64 * 1024, 'z');
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  });
  EXPECT_EQ(SessionOptions{}.max_body, PAGE_BODY_LIMIT);
  struct Case {
    const char* path;
    std::size_t limit;
  };
  for (const Case& c : {Case{"/huge", PAGE_BODY_LIMIT}, Case{"/endless", PAGE_BODY_LIMIT},
                        Case{"/endless", JSON_BODY_LIMIT}, Case{"/one-more", 1000}}) {
    SCOPED_TRACE(c.path);
    SessionOptions o = options();
    o.max_body = c.limit;
    HttpSession session(o);
    try {
      session.get(server.url() + c.path);
      ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
      EXPECT_NE(std::string(e.what()).find("response body too large: more than " +
                                           std::to_string(c.limit) + " bytes"),
                std::string::npos)
          << e.what();
    }
    // The session is still good for the next request.
    EXPECT_EQ(session.get(server.url() + "/exact").body.size(), 1000u);
  }
}

TEST(HttpSession, UnreachableHostFails) {
  HttpSession session(options());
  EXPECT_THROW(session.get("http://127.0.0.1:9/"), HttpError);
  EXPECT_THROW(session.get("ftp://127.0.0.1/"), HttpError);
}

TEST(NetSettings, FromTheEnvironment) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* n : {"QUORVANE_NAVER_URL", "QUORVANE_YAHOO_URL", "QUORVANE_CA_FILE"}) {
    const char* v = std::getenv(n);
    saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    unsetenv(n);
  }
  const NetSettings defaults = NetSettings::from_env();
  EXPECT_EQ(defaults.naver_url, "https://finance.naver.com");
  EXPECT_EQ(defaults.naver_referer(), "https://finance.naver.com/");
  EXPECT_EQ(defaults.yahoo_url, "https://query1.finance.yahoo.com");
  EXPECT_FALSE(defaults.ca_file);

  setenv("QUORVANE_NAVER_URL", "https://127.0.0.1:8443/", 1);
  setenv("QUORVANE_YAHOO_URL", "http://localhost:8080", 1);
  setenv("QUORVANE_CA_FILE", "/tmp/ca.pem", 1);
  const NetSettings set = NetSettings::from_env();
  EXPECT_EQ(set.naver_url, "https://127.0.0.1:8443");
  EXPECT_EQ(set.naver_referer(), "https://127.0.0.1:8443/");
  EXPECT_EQ(set.yahoo_url, "http://localhost:8080");
  EXPECT_EQ(set.ca_file, "/tmp/ca.pem");

  for (const auto& s : saved) {
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
  }
}

}  // namespace
}  // namespace quorvane
