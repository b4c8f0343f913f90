/*
 * Runs a loopback HTTP or HTTPS server for tests and makes the certificates it needs by calling
 * the openssl command line. One catch-all GET handler notes a request in seen_, looks its path up
 * in routes_ and runs what it finds there on a worker thread. lock_ guards seen_, routes_ and
 * released_, which the test's threads and the workers share. Teardown first releases handlers
 * waiting in hold(), then stops the server and joins its thread.
 */
#include "support/fixture_server.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace quorvane::test {

namespace {

// The command goes through the shell with its output thrown away, so a failure shows only as this
// exception.
void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + cmd);
}

TestCa make_ca(const std::filesystem::path& dir, bool signed_by_ca) {
  const std::string d = dir.string();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  TestCa out{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // A self-signed certificate is its own issuer, so ca_file names the certificate itself and no CA
  // key is made.
  if (!signed_by_ca) {
    run("openssl req -x509 " + ec + " -days 2 -subj /CN=localhost -addext " + san + " -keyout " +
        d + "/server.key -out " + d + "/server.pem");
    out.ca_file = out.cert_file;
    return out;
  }
  // Valid from the start of 2026, so that a program whose clock a test sets to a trading day
  // of that year (clock_env) trusts it too.
  // (libfaketime preloaded by hand: the faketime command's shared memory can fail under load)
  const std::string since_2026 =
      std::string("LD_PRELOAD=") + FAKETIME_LIBRARY + " FAKETIME='@2026-01-01 00:00:00' ";
  run(since_2026 + "openssl req -x509 " + ec + " -days 7300 -subj '/CN=Quorvane Test CA' -keyout " +
      d + "/ca.key -out " + d + "/ca.pem");
  run("openssl req " + ec + " -subj /CN=localhost -keyout " + d + "/server.key -out " + d +
      "/server.csr");
  // By default openssl's x509 command does not carry a request's extensions over, so the host
  // names are given to the signing step in this file.
  write_file(dir / "ext.cnf", san + "\nbasicConstraints=CA:FALSE\n");
  run(since_2026 + "openssl x509 -req -days 7300 -in " + d + "/server.csr -CA " + d +
      "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d +
      "/server.pem");
  return out;
}

}  // namespace

const TestCa& test_ca() {
  // dir is declared before ca, so the folder exists when make_ca writes to it and stays until the
  // process destroys its statics.
  static TempDir dir;
  static const TestCa ca = make_ca(dir.path(), true);
  return ca;
}

const TestCa& untrusted_ca() {
  static TempDir dir;
  static const TestCa ca = make_ca(dir.path(), false);
  return ca;
}

const TestCa& other_host_cert() {
  static TempDir dir;
  static const TestCa cert = [] {
    const TestCa& ca = test_ca();
    const std::string d = dir.path().string();
    const std::string ca_dir = ca.ca_file.parent_path().string();
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=other.test"
        " -keyout " +
        d + "/server.key -out " + d + "/server.csr");
    write_file(dir.path() / "ext.cnf",
               "subjectAltName=DNS:other.test\nbasicConstraints=CA:FALSE\n");
    // The serial file goes into this certificate's own folder, so signing adds nothing to the CA's
    // folder.
    run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + ca_dir + "/ca.pem -CAkey " +
        ca_dir + "/ca.key -CAcreateserial -CAserial " + d + "/ca.srl -extfile " + d +
        "/ext.cnf -out " + d + "/server.pem");
    return TestCa{ca.ca_file, dir.path() / "server.pem", dir.path() / "server.key"};
  }();
  return cert;
}

std::string SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string SeenRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

FixtureServer::FixtureServer(Scheme scheme, const TestCa* ca) : scheme_(scheme) {
  if (scheme == Scheme::https) {
    const TestCa& c = ca != nullptr ? *ca : test_ca();
    server_ = std::make_unique<httplib::SSLServer>(c.cert_file.c_str(), c.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Enough workers for many parallel keep-alive connections.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(1000);
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // The handler is copied under the lock and called after it is let go: it may itself call
    // hold(), on() or seen(), which take the same non-recursive mutex, and other requests must get
    // through meanwhile.
    Handler h;
    {
      std::lock_guard l(lock_);
      // Recorded before the handler runs, so a request that stalls or ends in 404 shows up in
      // seen() as well.
      seen_.push_back({req.path, req.params, req.headers, req.remote_port});
      auto it = routes_.find(req.path);
      if (it != routes_.end())
        h = it->second;
    }
    if (h) {
      h(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error("fixture server cannot bind");
  // ended lets the wait loop below finish when listen_after_bind returns before the server was
  // seen running.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    *ended = true;
  });
  // stop() does nothing until the accept loop runs, so a server destroyed right away would leave
  // its thread listening for ever.
  while (!server_->is_running() && !*ended)
    std::this_thread::yield();
}

FixtureServer::~FixtureServer() {
  {
    std::lock_guard l(lock_);
    // Set under the lock, so a handler between testing the flag and going to sleep in hold()
    // cannot miss the notification. Without this release the shutdown would have to sit out the
    // limits of held handlers.
    released_ = true;
  }
  released_cv_.notify_all();
  server_->stop();
  thread_.join();
}

void FixtureServer::on(const std::string& path, Handler handler) {
  std::lock_guard l(lock_);
  routes_[path] = std::move(handler);
}

void FixtureServer::serve(const std::string& path, std::string body, int status,
                          const std::string& type) {
  on(path, [body = std::move(body), status, type](const httplib::Request&, httplib::Response& r) {
    r.status = status;
    r.set_content(body, type);
  });
}

std::string FixtureServer::url() const {
  return (scheme_ == Scheme::https ? "https://localhost:" : "http://127.0.0.1:") +
         std::to_string(port_);
}

std::vector<SeenRequest> FixtureServer::seen() const {
  std::lock_guard l(lock_);
  return seen_;
}

void FixtureServer::hold(std::chrono::milliseconds limit) {
  std::unique_lock l(lock_);
  // Waiting gives up lock_, so other requests are still routed and recorded. The predicate makes
  // it return at once when the release came first.
  released_cv_.wait_for(l, limit, [this] { return released_; });
}

NetSettings net_settings_for(const FixtureServer& server) {
  NetSettings s;
  s.naver_url = server.url();
  s.yahoo_url = server.url();
  // The test CA is named whichever certificate the server holds, so a server built with
  // untrusted_ca() presents one outside this trust.
  s.ca_file = test_ca().ca_file.string();
  return s;
}

}  // namespace quorvane::test
