/*
 * Accepts loopback connections and lets a test script misbehave on each of them. One thread
 * accepts; each connection gets its own thread, which reads the request head, stores the target,
 * runs the script and closes the socket. Waits are cut into slices of at most 50 ms so that a
 * release or a vanished peer is noticed soon. The destructor relies on this: it releases the
 * server first, then joins the threads.
 */
#include "support/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace quorvane::test {

namespace {

int bound_socket(bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which port_of() reads back.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(fd, 64) != 0)) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

// For "/q?x=1&code=005930" the loop skips "x=1" and returns "005930"; "/item/005930" has no query
// and gives its last segment. Values are returned as sent, without percent-decoding.
std::string FaultConnection::code() const {
  const std::string path = target_.substr(0, target_.find('?'));
  const auto q = target_.find('?');
  if (q != std::string::npos) {
    const std::string query = target_.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos)
        end = query.size();
      const std::string pair = query.substr(start, end - start);
      if (pair.rfind("code=", 0) == 0)
        return pair.substr(5);
      start = end + 1;
    }
  }
  return path.substr(path.rfind('/') + 1);
}

bool FaultConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program. A short write just continues with the remaining bytes.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool FaultConnection::hold(std::chrono::milliseconds limit) {
  using namespace std::chrono;
  ++server_.holding_;
  const auto end = steady_clock::now() + limit;
  bool go_on = true;
  for (;;) {
    const auto left = duration_cast<milliseconds>(end - steady_clock::now());
    // A limit of 120 ms is waited out as about 50, 50 and 20 ms, with a look at the peer after
    // each slice. Even a limit of 0 checks both conditions once.
    if (server_.wait_released_(std::clamp(left, milliseconds(0), milliseconds(50))) ||
        peer_gone_()) {
      go_on = false;
      break;
    }
    if (steady_clock::now() >= end)
      break;
  }
  --server_.holding_;
  return go_on;
}

bool FaultConnection::peer_gone_() const {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0)
    return false;
  // A peer that has shut down only its sending side counts as gone too.
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
    return true;
  char c;
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void FaultConnection::reset() {
  linger l{1, 0};  // close with RST
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Tells serve_() that the descriptor is already closed, so it doesn't close the number again.
  fd_ = -1;
}

FaultServer::FaultServer(Script script) : script_(std::move(script)) {
  listen_fd_ = bound_socket(true);
  port_ = port_of(listen_fd_);
  acceptor_ = std::thread([this] { accept_loop_(); });
}

FaultServer::~FaultServer() {
  release();
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept loop
  // Joined before the socket is closed and the list is taken, so accept never runs on a reused
  // descriptor and no connection thread is added later.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lk(mu_);
    // The threads are moved out and joined without the lock, because they need mu_ in
    // wait_released_() to finish.
    connections.swap(connections_);
  }
  for (auto& t : connections)
    t.join();
}

std::string FaultServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FaultServer::release() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool FaultServer::wait_released_(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [this] { return released_; });
}

void FaultServer::accept_loop_() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;  // shut down
    ++accepted_;
    std::lock_guard lk(mu_);
    // Scripts of several connections may run at once on the same script_ object, so state they
    // share needs its own locking.
    connections_.emplace_back([this, fd] { serve_(fd); });
  }
}

void FaultServer::serve_(int fd) {
  FaultConnection c(fd, *this);
  // Read the request head, looking up now and then whether the server was released.
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms timeout lets a silent client's connection end on release; the script still runs
    // then, with an empty target.
    if (::poll(&p, 1, 50) == 0) {
      if (wait_released_(std::chrono::milliseconds(0)))
        break;
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos && head.rfind("GET ", 0) == 0) {
    const auto end = head.find(' ', 4);
    // "GET /x HTTP/1.1" gives "/x", the text from offset 4 up to the next space. Other methods
    // leave the target empty.
    c.target_ = head.substr(4, end == std::string::npos ? std::string::npos : end - 4);
  }
  try {
    script_(c);
  } catch (...) {
    // A script that fails just closes its connection: the client sees the end of the stream.
  }
  if (c.fd_ >= 0)
    ::close(c.fd_);
}

// fd_ is declared before port_, so the socket is bound before its port is read.
RefusedPort::RefusedPort() : fd_(bound_socket(false)), port_(port_of(fd_)) {}

RefusedPort::~RefusedPort() {
  ::close(fd_);
}

}  // namespace quorvane::test
