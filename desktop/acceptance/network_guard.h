// The self-check's network guard: once installed, every attempt of this process
// to connect, bind, resolve a host name or send a datagram is refused before
// anything leaves it, and recorded. Local sockets (AF_UNIX, the display's and
// the session bus's connections) are not network.
#pragma once

#include <string>
#include <vector>

#include "core/errors.h"

namespace corvalen::acceptance {

inline constexpr const char *NETWORK_FORBIDDEN =
    "Network access is forbidden during local acceptance";

// Raised by the program's own code when a guarded operation was refused.
class NetworkForbidden : public Error {
 public:
  NetworkForbidden() : Error(NETWORK_FORBIDDEN) {}
};

// Turns the guard on for the rest of the process's life (a second call does
// nothing). Until then the intercepted entry points behave exactly as the C
// library's own.
void install_network_guard();
bool network_guard_installed();

// The recorded names ("socket.connect", "socket.bind", "socket.getaddrinfo",
// "socket.gethostbyname", "socket.sendto") of the refused attempts, in the
// order they were made.
std::vector<std::string> network_attempts();
void clear_network_attempts();

// One real TCP connection attempt to 127.0.0.1 port 9. True when the guard
// refused it (and so recorded "socket.connect"); false when the attempt reached
// the network stack.
bool probe_network_denied();

}  // namespace corvalen::acceptance
