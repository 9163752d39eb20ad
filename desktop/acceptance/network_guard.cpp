// The network guard: this file defines the C library's connect, bind, sendto,
// sendmsg, sendmmsg, getaddrinfo, getaddrinfo_a and gethostbyname family inside
// the executable that links it. The executable exports them, so the dynamic
// linker binds every library's calls (Qt's among them) to these definitions;
// each forwards to the C library's own until the guard is installed.
#include "desktop/acceptance/network_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace corvalen::acceptance {
namespace {

std::atomic<bool> installed{false};
std::mutex &attempts_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string> &attempts_list() {
  static std::vector<std::string> list;
  return list;
}

// The C library's own definition of a symbol this file replaces.
template <typename F>
F real(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  return reinterpret_cast<F>(symbol);
}

// Records the refusal; the caller then fails the call the way the C library
// reports a refused operation (EACCES, EAI_SYSTEM or NO_RECOVERY), so nothing
// is sent or looked up.
void refuse(const char *name) {
  int saved = errno;
  {
    std::lock_guard lock(attempts_mutex());
    attempts_list().emplace_back(name);
  }
  errno = saved;
}

// The address family of a socket; AF_UNSPEC when the descriptor is not a
// socket.
int socket_domain(int fd) {
  int domain = AF_UNSPEC;
  socklen_t length = sizeof domain;
  int saved = errno;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) domain = AF_UNSPEC;
  errno = saved;
  return domain;
}

// True when a socket operation on `fd` must be refused: the guard is on and the
// socket is not a local one. A descriptor that is no socket goes to the C
// library, which fails it with ENOTSOCK.
bool refuses_socket(int fd, const sockaddr *address) {
  if (!installed.load(std::memory_order_acquire)) return false;
  int domain = socket_domain(fd);
  if (domain == AF_UNSPEC && address != nullptr) domain = address->sa_family;
  return domain != AF_UNIX && domain != AF_UNSPEC;
}

bool refuses_resolution() { return installed.load(std::memory_order_acquire); }

}  // namespace

void install_network_guard() { installed.store(true, std::memory_order_release); }

bool network_guard_installed() { return installed.load(std::memory_order_acquire); }

std::vector<std::string> network_attempts() {
  std::lock_guard lock(attempts_mutex());
  return attempts_list();
}

void clear_network_attempts() {
  std::lock_guard lock(attempts_mutex());
  attempts_list().clear();
}

bool probe_network_denied() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::size_t before = network_attempts().size();
  int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
  int error = errno;
  ::close(fd);
  return rc != 0 && error == EACCES && network_attempts().size() == before + 1;
}

}  // namespace corvalen::acceptance

using corvalen::acceptance::real;
using corvalen::acceptance::refuse;
using corvalen::acceptance::refuses_resolution;
using corvalen::acceptance::refuses_socket;

extern "C" {

int connect(int fd, const sockaddr *address, socklen_t length) {
  if (refuses_socket(fd, address)) {
    refuse("socket.connect");
    errno = EACCES;
    return -1;
  }
  static const auto next = real<int (*)(int, const sockaddr *, socklen_t)>("connect");
  return next(fd, address, length);
}

int bind(int fd, const sockaddr *address, socklen_t length) noexcept {
  if (refuses_socket(fd, address)) {
    refuse("socket.bind");
    errno = EACCES;
    return -1;
  }
  static const auto next = real<int (*)(int, const sockaddr *, socklen_t)>("bind");
  return next(fd, address, length);
}

ssize_t sendto(int fd, const void *buffer, size_t size, int flags, const sockaddr *address,
               socklen_t length) {
  if (refuses_socket(fd, address)) {
    refuse("socket.sendto");
    errno = EACCES;
    return -1;
  }
  static const auto next =
      real<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
  return next(fd, buffer, size, flags, address, length);
}

ssize_t sendmsg(int fd, const msghdr *message, int flags) {
  const auto *address =
      message != nullptr ? static_cast<const sockaddr *>(message->msg_name) : nullptr;
  if (refuses_socket(fd, address)) {
    refuse("socket.sendto");
    errno = EACCES;
    return -1;
  }
  static const auto next = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
  return next(fd, message, flags);
}

int sendmmsg(int fd, mmsghdr *messages, unsigned int count, int flags) {
  const sockaddr *address = count > 0 && messages != nullptr
                                ? static_cast<const sockaddr *>(messages[0].msg_hdr.msg_name)
                                : nullptr;
  if (refuses_socket(fd, address)) {
    refuse("socket.sendto");
    errno = EACCES;
    return -1;
  }
  static const auto next = real<int (*)(int, mmsghdr *, unsigned int, int)>("sendmmsg");
  return next(fd, messages, count, flags);
}

int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **result) {
  if (refuses_resolution()) {
    refuse("socket.getaddrinfo");
    if (result != nullptr) *result = nullptr;
    errno = EACCES;
    return EAI_SYSTEM;
  }
  static const auto next =
      real<int (*)(const char *, const char *, const addrinfo *, addrinfo **)>("getaddrinfo");
  return next(node, service, hints, result);
}

int getaddrinfo_a(int mode, gaicb *list[], int count, sigevent *notification) {
  if (refuses_resolution()) {
    refuse("socket.getaddrinfo");
    return EAI_SYSTEM;
  }
  static const auto next = real<int (*)(int, gaicb *[], int, sigevent *)>("getaddrinfo_a");
  if (next == nullptr) return EAI_SYSTEM;
  return next(mode, list, count, notification);
}

hostent *gethostbyname(const char *name) {
  if (refuses_resolution()) {
    refuse("socket.gethostbyname");
    h_errno = NO_RECOVERY;
    return nullptr;
  }
  static const auto next = real<hostent *(*)(const char *)>("gethostbyname");
  return next(name);
}

hostent *gethostbyname2(const char *name, int family) {
  if (refuses_resolution()) {
    refuse("socket.gethostbyname");
    h_errno = NO_RECOVERY;
    return nullptr;
  }
  static const auto next = real<hostent *(*)(const char *, int)>("gethostbyname2");
  return next(name, family);
}

int gethostbyname_r(const char *name, hostent *entry, char *buffer, size_t size, hostent **result,
                    int *error) {
  if (refuses_resolution()) {
    refuse("socket.gethostbyname");
    if (result != nullptr) *result = nullptr;
    if (error != nullptr) *error = NO_RECOVERY;
    return EACCES;
  }
  static const auto next =
      real<int (*)(const char *, hostent *, char *, size_t, hostent **, int *)>("gethostbyname_r");
  return next(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char *name, int family, hostent *entry, char *buffer, size_t size,
                     hostent **result, int *error) {
  if (refuses_resolution()) {
    refuse("socket.gethostbyname");
    if (result != nullptr) *result = nullptr;
    if (error != nullptr) *error = NO_RECOVERY;
    return EACCES;
  }
  static const auto next =
      real<int (*)(const char *, int, hostent *, char *, size_t, hostent **, int *)>(
          "gethostbyname2_r");
  return next(name, family, entry, buffer, size, result, error);
}

}  // extern "C"
