#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvane::test {

// One connection of a FaultServer, as its script sees it.
class FaultConnection {
 public:
  // The request target ("/path?query"); empty when no HTTP request arrived before the server
  // was released (a TLS handshake, for instance).
  const std::string& target() const { return target_; }
  // The value of the query key "code", else the last segment of the path.
  std::string code() const;

  // Sends bytes as they are; false once the peer has gone.
  bool send(std::string_view bytes);
  // Waits for `limit`, or less: false when the wait ended because the server was released or
  // the peer went away.
  bool hold(std::chrono::milliseconds limit);
  // Ends the connection with a TCP reset instead of an orderly close.
  void reset();

 private:
  friend class FaultServer;
  FaultConnection(int fd, class FaultServer& server) : fd_(fd), server_(server) {}
  bool peer_gone_() const;
  int fd_;
  FaultServer& server_;
  std::string target_;
};

// A bare TCP server on 127.0.0.1 for answers no well-behaved HTTP server gives: connections
// reset in the middle of a body, answers that stop after the headers, bodies or headers that
// drip for ever, bytes that are no HTTP at all. It reads one request per connection and hands
// the connection to `script`; the connection closes when the script returns (unless it reset
// it). Every wait of a script ends when the server is released or destroyed.
class FaultServer {
 public:
  using Script = std::function<void(FaultConnection&)>;

  explicit FaultServer(Script script);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:PORT"; the same port under "https://" gives a TLS peer that never answers.
  std::string url() const;
  int port() const { return port_; }
  // Connections accepted so far, and those whose script is waiting in a hold now (with the peer
  // still there).
  int accepted() const { return accepted_.load(); }
  int holding() const { return holding_.load(); }
  // Ends every hold, now and later.
  void release();

 private:
  friend class FaultConnection;
  void accept_loop_();
  void serve_(int fd);
  bool wait_released_(std::chrono::milliseconds limit);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> holding_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;                 // under mu_
  std::vector<std::thread> connections_;  // under mu_
  std::thread acceptor_;
};

// A port on 127.0.0.1 that is bound but never listened on, while this lives: connections to it
// are refused.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quorvane::test
