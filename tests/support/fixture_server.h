#pragma once

#include "net/http_session.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::test {

// A test CA and a server certificate for localhost and 127.0.0.1, made once per test process
// with the openssl command line.
struct TestCa {
  std::filesystem::path ca_file;    // the CA certificate (PEM), to trust
  std::filesystem::path cert_file;  // the server certificate
  std::filesystem::path key_file;
};
const TestCa& test_ca();

// A certificate chain that no test trusts (self-signed, same names).
const TestCa& untrusted_ca();

// A server certificate signed by the test CA for another host ("other.test") only.
const TestCa& other_host_cert();

// What the server saw of one request.
struct SeenRequest {
  std::string path;
  std::multimap<std::string, std::string> params;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  int remote_port = 0;

  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;
};

// An HTTP or HTTPS server on 127.0.0.1 with a free port, serving handlers by exact path.
// Unknown paths answer 404. Runs until destroyed.
class FixtureServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  enum class Scheme { http, https };
  explicit FixtureServer(Scheme scheme = Scheme::http, const TestCa* ca = nullptr);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  void on(const std::string& path, Handler handler);
  // Serves fixed bytes with a status and content type.
  void serve(const std::string& path, std::string body, int status = 200,
             const std::string& type = "text/html");

  // "http://127.0.0.1:PORT" or "https://localhost:PORT".
  std::string url() const;
  int port() const { return port_; }
  std::vector<SeenRequest> seen() const;

  // Blocks a handler until the server is being destroyed or `limit` passes (stalled answers).
  void hold(std::chrono::milliseconds limit);

 private:
  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, Handler> routes_;
  std::vector<SeenRequest> seen_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Network settings that point both quote hosts at `server` and trust the test CA.
NetSettings net_settings_for(const FixtureServer& server);

}  // namespace quorvane::test
