/*
 * Reaches the TCP socket beneath an httplib request so the simulator can reset it or see that the
 * client hung up. find_socket scans the process's open descriptors and matches each socket's peer
 * address, peer port and local port against the request. reset_socket and client_gone then act on
 * the descriptor it returns, and both treat -1 as nothing to do.
 */
#include "sockets.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace sim {
namespace {

// Fills port and returns the numeric address text for IPv4 or IPv6; for any other family port
// keeps the caller's -1 and the string is empty, so such sockets never match in find_socket.
std::string peer_of(const sockaddr_storage& ss, int& port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return buf;
}

}  // namespace

// httplib does not hand the socket to handlers, so look for the descriptor whose two ends match
// the request's addresses.
int find_socket(const httplib::Request& req) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    int pport = -1, lport = -1;
    const std::string paddr = peer_of(peer, pport);
    peer_of(local, lport);
    // Only the local port is compared, not the local address; the first descriptor that matches
    // ends the scan.
    if (pport == req.remote_port && lport == req.local_port && paddr == req.remote_addr) {
      found = fd;
      break;
    }
  }
  ::closedir(d);
  return found;
}

void reset_socket(int fd) {
  if (fd < 0) return;
  // A linger of zero seconds makes the connection abort rather than close gracefully.
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  sockaddr sa{};
  sa.sa_family = AF_UNSPEC;
  ::connect(fd, &sa, sizeof sa);  // disconnecting an established TCP socket sends RST
}

bool client_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  // A zero timeout makes this an instant check; no event, or a poll error, counts as still
  // connected.
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  // Readable with no hang-up flag: a peek that returns 0 bytes means an orderly EOF, while pending
  // bytes leave the connection counted as alive and unread.
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace sim
