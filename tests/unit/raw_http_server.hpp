#pragma once
// A bare HTTP server for the host's HTTP client tests, controlled byte by byte: it reads each
// request exactly as it came over the wire, answers with the bytes the test gives for it and
// closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testing {

class RawHttpServer {
 public:
  // The answer's bytes for one request (its head and body as received).
  using Answer = std::function<std::string(const std::string& request)>;

  RawHttpServer(const std::string& address, Answer answer)
      : answer_(std::move(answer)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    socklen_t length = sizeof where;
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
      ::close(listener_);
      throw std::runtime_error("no listener on " + address);
    }
    origin_ = "http://" + address + ":" + std::to_string(ntohs(where.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~RawHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the waiting accept
    thread_.join();
    ::close(listener_);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const { return origin_ + path; }

  // Every request so far, in the order they came.
  std::vector<std::string> requests() {
    const std::scoped_lock lock(mutex_);
    return requests_;
  }
  std::string last_request() {
    const std::scoped_lock lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      auto request = read_request(connection);
      {
        const std::scoped_lock lock(mutex_);
        requests_.push_back(request);
      }
      const auto answer = answer_(request);
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  // The head and as many body bytes as its Content-Length names.
  static std::string read_request(int connection) {
    std::string data;
    std::size_t expected = std::string::npos;
    char buffer[64 * 1024];
    for (;;) {
      if (const auto end = data.find("\r\n\r\n");
          expected == std::string::npos && end != std::string::npos) {
        std::string head = data.substr(0, end);
        std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto field = head.find("\r\ncontent-length:");
        expected = end + 4 + (field == std::string::npos ? 0 : std::stoul(head.substr(field + 17)));
      }
      if (expected != std::string::npos && data.size() >= expected) return data;
      const auto count = ::recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) return data;
      data.append(buffer, static_cast<std::size_t>(count));
    }
  }

  Answer answer_;
  int listener_;
  std::string origin_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace corvane::testing
