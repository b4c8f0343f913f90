#include "net/http_session.h"
#include "net/trust_store.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#endif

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

// Certificates are read when the first TLS connection is set up, not for plain HTTP.
TEST(HttpSession, PlainHttpReadsNoCertificates) {
  FixtureServer plain;
  plain.serve("/", "plain");
  FixtureServer tls(FixtureServer::Scheme::https);
  tls.serve("/", "tls");
  test::TempDir dir;  // a trust of its own, which no other test has loaded
  test::write_file(dir.path() / "extra.pem", test::read_file(test::test_ca().ca_file) +
                                                 test::read_file(test::untrusted_ca().ca_file));
  SessionOptions o = options();
  o.extra_ca_file = (dir.path() / "extra.pem").string();
  const std::size_t before = trust_stores_loaded();
  HttpSession session(o);
  EXPECT_EQ(session.get(plain.url() + "/").body, "plain");
  EXPECT_EQ(trust_stores_loaded(), before);
  EXPECT_EQ(session.get(tls.url() + "/").body, "tls");
#ifndef _WIN32
  EXPECT_EQ(trust_stores_loaded(), before + 1);
#endif
}

#ifndef _WIN32
// A store leaves a subject's certificates to the hashed folder only when the folder holds exactly
// those: the store looks in the folder only for subjects it holds none of in memory, so what it
// trusts must not change. Here a second CA carries the test CA's very name.
TEST(TrustStore, LeavesToTheFolderOnlyWhatTheFolderHoldsExactly) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path d = dir.path();
  auto run = [](const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  };
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509 " + ec + " -days 2 -subj '/CN=Quorvane Test CA' -keyout " +
      (d / "twin.key").string() + " -out " + (d / "twin.pem").string());
  // Its issuer's key named, so that a chain picks the right one of the two CAs of one name.
  test::write_file(d / "leaf.cnf", "authorityKeyIdentifier=keyid\nbasicConstraints=CA:FALSE\n");
  run("openssl req " + ec + " -subj /CN=localhost -keyout " + (d / "leaf.key").string() + " -out " +
      (d / "leaf.csr").string());
  run("openssl x509 -req -days 2 -in " + (d / "leaf.csr").string() + " -CA " +
      (d / "twin.pem").string() + " -CAkey " + (d / "twin.key").string() +
      " -CAcreateserial -extfile " + (d / "leaf.cnf").string() + " -out " +
      (d / "twin_leaf.pem").string());

  auto read_cert = [](const fs::path& file) {
    BIO* bio = BIO_new_file(file.c_str(), "r");
    X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return cert;
  };
  auto verifies = [&](x509_store_st* store, const fs::path& leaf) {
    X509* cert = read_cert(leaf);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    const bool ok = cert != nullptr && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1 &&
                    X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_free(cert);
    return ok;
  };
  // Both CAs share one subject, so one hashed name and its next number.
  X509* ca_cert = read_cert(test::test_ca().ca_file);
  ASSERT_NE(ca_cert, nullptr);
  int ok = 0;
  char base[16];
  std::snprintf(base, sizeof base, "%08lx",
                X509_NAME_hash_ex(X509_get_subject_name(ca_cert), nullptr, nullptr, &ok));
  X509_free(ca_cert);
  ASSERT_EQ(ok, 1);

  const std::string ca = test::read_file(test::test_ca().ca_file);
  const std::string other = test::read_file(test::untrusted_ca().ca_file);
  const std::string twin = test::read_file(d / "twin.pem");
  struct Case {
    const char* what;
    std::string bundle;
    std::vector<fs::path> folder;  // hashed as <hash>.0, .1, ...
    std::size_t held;
    bool twin_trusted;
  };
  const Case cases[] = {
      {"an empty folder", ca + other, {}, 2, false},
      {"the folder holds the CA", ca + other, {test::test_ca().ca_file}, 1, false},
      {"the folder holds the other CA of that name", ca + other, {d / "twin.pem"}, 2, false},
      {"the folder holds both CAs of that name",
       ca + other,
       {test::test_ca().ca_file, d / "twin.pem"},
       2,
       false},
      {"both CAs of that name, in the text and the folder",
       ca + twin + other,
       {test::test_ca().ca_file, d / "twin.pem"},
       3,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = d / "certs";
    fs::remove_all(folder);
    fs::create_directory(folder);
    for (std::size_t i = 0; i < c.folder.size(); ++i)
      fs::copy_file(c.folder[i], folder / (std::string(base) + "." + std::to_string(i)));
    x509_store_st* store = load_trust_store(&c.bundle, "", folder.string());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(certificates_held(store), c.held);
    EXPECT_TRUE(verifies(store, test::test_ca().cert_file));
    EXPECT_TRUE(verifies(store, test::untrusted_ca().cert_file));
    EXPECT_EQ(verifies(store, d / "twin_leaf.pem"), c.twin_trusted);
    X509_STORE_free(store);
  }
  // The other CA's certificates are good where it is trusted.
  x509_store_st* store_of_twin = load_trust_store(&twin, "", "");
  ASSERT_NE(store_of_twin, nullptr);
  EXPECT_TRUE(verifies(store_of_twin, d / "twin_leaf.pem"));
  X509_STORE_free(store_of_twin);
  // The same from a file, and nothing from a text without certificates.
  test::write_file(d / "bundle.pem", ca + other);
  x509_store_st* store = load_trust_store(nullptr, (d / "bundle.pem").string(), "");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(certificates_held(store), 2u);
  X509_STORE_free(store);
  const std::string nothing = "no certificate here";
  EXPECT_EQ(load_trust_store(&nothing, "", ""), nullptr);
}
#endif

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
