/*
 * Answers each loopback connection from a table of canned replies keyed by request target, and
 * records what was asked. The constructor binds and starts an acceptor thread that polls the
 * listening socket together with a wake pipe. Each handler reads a request head, copies the
 * matching HttpReply under the shared mutex and writes it as the reply's stall, piece and pause
 * settings direct. The route table, the recorded heads and the handler list share that one mutex.
 * Destruction writes to the wake pipe, which then stays readable and so ends every poll in every
 * thread.
 */
#pragma once
// A small HTTP/1.1 server on a loopback address that a test starts, feeds
// with canned replies per path and stops. One thread per connection; every
// reply closes its connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quendaro::testing {

// With only bytes set, the whole reply goes out in one go and the write side is then shut.
struct HttpReply {
  std::string bytes;                   // written as they are
  bool never_answer = false;           // read the request, then hold the connection open
  // With a 100-byte reply and stall_after 40, only the first 40 bytes go out; the client then
  // waits on an open connection until it gives up or the server stops.
  std::size_t stall_after = SIZE_MAX;  // write this many bytes, then hold the connection open
  std::size_t piece = 0;               // with `pause`: write in pieces of this size...
  std::chrono::milliseconds pause{0};  // ...with this pause before each
};

// A complete response with Content-Length; `type` empty sends no Content-Type.
inline std::string http_response(int status, std::string_view type, std::string_view body,
                                 std::vector<std::string> extra_headers = {}) {
  // Every status gets the same reason phrase X; (200, "text/plain", "hi") gives a Content-Type
  // line, Content-Length: 2, Connection: close, a blank line, then hi.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  for (const auto& h : extra_headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

inline std::string http_redirect(std::string_view location) {
  return http_response(302, "text/html", "", {"Location: " + std::string(location)});
}

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::string address = "127.0.0.1") : address_(std::move(address)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("cannot listen on " + address_);
    // The address was bound with port 0, so the kernel chose a free port, which getsockname reads
    // back here.
    socklen_t length = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    // Written once at destruction and never read, so afterwards every poll that includes it
    // reports the stop at once.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    // Joining the acceptor first means no handler can be added after handlers_ has been taken for
    // joining.
    acceptor_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers.swap(handlers_);
    }
    for (auto& t : handlers) t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // `path` is the request target as sent, query included.
  void route(std::string path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(reply);
  }
  void route(std::string path, std::string bytes) { route(std::move(path), HttpReply{std::move(bytes)}); }

  int connections() const { return connections_.load(); }
  // The request heads received so far, in arrival order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard lock(mutex_);
      // Handlers are kept rather than detached so the destructor can join them; each closes its
      // socket whichever way serve returned.
      handlers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Waits for `fd` to be readable, or for the server to stop (false).
  bool wait_readable(int fd, int timeout_ms = -1) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    return ::poll(fds, 2, timeout_ms) > 0 && !fds[1].revents && fds[0].revents;
  }

  void hold(int fd) {
    char sink[256];
    // Keeps the connection open, discarding anything the client sends, until the client closes, an
    // error or the stop.
    while (wait_readable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string head;
    char buffer[4096];
    // Only the head is awaited; 30 seconds without data, or the client closing first, ends the
    // connection with no reply.
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(fd, 30000)) return;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t start = head.find(' ') + 1;
    // The target lies between the first two spaces: GET /a?b=1 HTTP/1.1 gives /a?b=1.
    const std::string path = head.substr(start, head.find(' ', start) - start);
    HttpReply reply{http_response(404, "", "")};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      // Copied under the lock, so a later route() cannot change a reply in progress; an unrouted
      // path keeps the bodyless 404.
      if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
    }
    if (reply.never_answer) return hold(fd);
    std::string_view bytes = reply.bytes;
    const std::size_t sent_before_stall = std::min(reply.stall_after, bytes.size());
    std::string_view first = bytes.substr(0, sent_before_stall);
    while (!first.empty()) {
      const std::size_t n = reply.piece ? std::min(reply.piece, first.size()) : first.size();
      if (reply.pause.count() > 0) {
        pollfd wake{wake_[0], POLLIN, 0};
        // Each pause doubles as a stop check. With piece 10, a 50 ms pause and 40 bytes, four
        // writes go out 50 ms apart.
        if (::poll(&wake, 1, static_cast<int>(reply.pause.count())) > 0) return;
      }
      if (!send_all(fd, first.substr(0, n))) return;
      first.remove_prefix(n);
    }
    if (sent_before_stall < bytes.size()) return hold(fd);
    ::shutdown(fd, SHUT_WR);
    hold(fd);  // until the client closes, so it never sees a reset
  }

  std::string address_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> handlers_;
  std::map<std::string, HttpReply> routes_;
  std::vector<std::string> requests_;
};

}  // namespace quendaro::testing
