// The network guard refuses and records every network operation once installed,
// from any thread and through the symbols other libraries bind to, and leaves
// local sockets alone.
#include "desktop/acceptance/network_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvalen::acceptance {
namespace {

using Strings = std::vector<std::string>;

// A socket closed when the test ends.
struct Socket {
  // Negative when the socket could not be created; the destructor then has nothing to close.
  int fd;
  explicit Socket(int domain, int type) : fd(::socket(domain, type | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Port and address are stored in network byte order. Port 0 asks the kernel to choose a free port
// when binding.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

const sockaddr *as_sockaddr(const sockaddr_in &address) {
  return reinterpret_cast<const sockaddr *>(&address);
}

// One guarded operation: its recorded name and an attempt that reports whether
// it was refused (failed with the guard's error, and nothing was handed to the
// network).
struct Operation {
  std::string name;
  std::function<bool()> refused;
};

// The order matters: the test that runs these compares the recorded names with this sequence.
std::vector<Operation> operations() {
  return {
      {"socket.connect",
       [] {
         Socket s(AF_INET, SOCK_STREAM);
         auto address = loopback(9);
         // EACCES tells a refusal by the guard from the ECONNREFUSED of a closed port. The result
         // is computed before the socket's destructor runs, so close cannot disturb errno first.
         return ::connect(s.fd, as_sockaddr(address), sizeof address) == -1 && errno == EACCES;
       }},
      {"socket.bind",
       [] {
         Socket s(AF_INET, SOCK_DGRAM);
         auto address = loopback(0);
         return ::bind(s.fd, as_sockaddr(address), sizeof address) == -1 && errno == EACCES;
       }},
      {"socket.getaddrinfo",
       [] {
         addrinfo hints{};
         hints.ai_flags = AI_NUMERICHOST;
         // Starts as a non-null pointer that is never followed, so finding null afterwards shows
         // that the refused call cleared it.
         addrinfo *result = reinterpret_cast<addrinfo *>(&hints);
         int rc = ::getaddrinfo("127.0.0.1", "9", &hints, &result);
         return rc == EAI_SYSTEM && result == nullptr;
       }},
      {"socket.gethostbyname",
       [] { return ::gethostbyname("localhost") == nullptr && h_errno == NO_RECOVERY; }},
      {"socket.sendto",
       [] {
         Socket s(AF_INET, SOCK_DGRAM);
         auto address = loopback(9);
         // A datagram with its own destination needs no earlier connect, so sendto has to be
         // refused by itself.
         return ::sendto(s.fd, "x", 1, 0, as_sockaddr(address), sizeof address) == -1 &&
                errno == EACCES;
       }},
  };
}

TEST(NetworkGuard, IsInertUntilInstalled) {
  // The tests can share one process and none of them removes the guard, so the unguarded behaviour
  // can be seen only before the first install.
  if (network_guard_installed()) GTEST_SKIP() << "the guard was installed earlier in this process";
  Socket server(AF_INET, SOCK_STREAM);
  auto address = loopback(0);
  ASSERT_EQ(::bind(server.fd, as_sockaddr(address), sizeof address), 0);
  socklen_t length = sizeof address;
  // The bind used port 0, so this writes the port the kernel chose back into address for the
  // client to use.
  ASSERT_EQ(::getsockname(server.fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
  ASSERT_EQ(::listen(server.fd, 1), 0);
  Socket client(AF_INET, SOCK_STREAM);
  // Succeeds without an accept, because the kernel completes the connection into the listen queue.
  EXPECT_EQ(::connect(client.fd, as_sockaddr(address), sizeof address), 0);

  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo *result = nullptr;
  ASSERT_EQ(::getaddrinfo("127.0.0.1", "9", &hints, &result), 0);
  ::freeaddrinfo(result);
  EXPECT_TRUE(network_attempts().empty());
  EXPECT_FALSE(probe_network_denied());
}

TEST(NetworkGuard, RefusesAndRecordsEachOperationInOrder) {
  install_network_guard();
  // The record is shared by the whole process, so attempts left by an earlier test would otherwise
  // appear in the comparison.
  clear_network_attempts();
  Strings expected;
  for (const auto &operation : operations()) {
    SCOPED_TRACE(operation.name);
    EXPECT_TRUE(operation.refused());
    expected.push_back(operation.name);
  }
  // Comparing the whole list also shows that each operation is recorded exactly once.
  EXPECT_EQ(network_attempts(), expected);

  // sendmsg and the reentrant and two-family resolvers are recorded under the
  // same names.
  Socket s(AF_INET, SOCK_DGRAM);
  auto address = loopback(9);
  char byte = 'x';
  iovec part{&byte, 1};
  msghdr message{};
  // The destination in msg_name makes this the equivalent of a sendto with an address.
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  EXPECT_EQ(::sendmsg(s.fd, &message, 0), -1);
  hostent entry{};
  // Non-null at first, so the null check below proves that the call reset it.
  hostent *found = &entry;
  char buffer[1024];
  int error = 0;
  EXPECT_NE(::gethostbyname_r("localhost", &entry, buffer, sizeof buffer, &found, &error), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(::gethostbyname2("localhost", AF_INET6), nullptr);
  // The record has not been cleared since the loop, so the three new names follow the first five.
  expected.insert(expected.end(),
                  {"socket.sendto", "socket.gethostbyname", "socket.gethostbyname"});
  EXPECT_EQ(network_attempts(), expected);

  clear_network_attempts();
  EXPECT_TRUE(network_attempts().empty());
}

TEST(NetworkGuard, RefusesTheOperationsOtherLibrariesReachAndFromAnyThread) {
  install_network_guard();
  clear_network_attempts();
  // The global lookup is what the dynamic linker binds a library's calls to.
  using Connect = int (*)(int, const sockaddr *, socklen_t);
  using Resolve = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
  auto *library_connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "connect"));
  auto *library_resolve = reinterpret_cast<Resolve>(dlsym(RTLD_DEFAULT, "getaddrinfo"));
  ASSERT_NE(library_connect, nullptr);
  ASSERT_NE(library_resolve, nullptr);

  // Written by the worker and read only after join, which orders the two accesses, so a plain bool
  // is enough.
  bool refused_elsewhere = false;
  std::thread worker([&] {
    Socket s(AF_INET, SOCK_STREAM);
    auto address = loopback(9);
    refused_elsewhere =
        library_connect(s.fd, as_sockaddr(address), sizeof address) == -1 && errno == EACCES;
  });
  worker.join();
  EXPECT_TRUE(refused_elsewhere);
  addrinfo *result = nullptr;
  // Names under .invalid never resolve, so failure alone would prove little; EAI_SYSTEM is the
  // guard's own answer.
  EXPECT_EQ(library_resolve("example.invalid", "80", nullptr, &result), EAI_SYSTEM);
  EXPECT_EQ(network_attempts(), (Strings{"socket.connect", "socket.getaddrinfo"}));

  // Many threads at once lose no record.
  clear_network_attempts();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 20; ++j) (void)::gethostbyname("localhost");
    });
  }
  for (auto &t : threads) t.join();
  // 8 threads with 20 lookups each make 160 records.
  EXPECT_EQ(network_attempts().size(), 160u);
}

TEST(NetworkGuard, LeavesLocalSocketsAlone) {
  install_network_guard();
  clear_network_attempts();
  Socket server(AF_UNIX, SOCK_STREAM);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The process id keeps runs at the same time from binding the same name.
  std::string name = "corvalen-guard-test-" + std::to_string(::getpid());
  // Copying from the second byte leaves the first one zero, which marks a name in Linux's abstract
  // namespace.
  std::memcpy(address.sun_path + 1, name.data(),
              name.size());  // abstract name: no file
  // Counts the family field, the leading zero byte and the name. Every byte within the length
  // belongs to an abstract name, so passing the full structure size would add trailing zeros to
  // it.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(server.fd, reinterpret_cast<sockaddr *>(&address), length), 0);
  ASSERT_EQ(::listen(server.fd, 1), 0);
  Socket client(AF_UNIX, SOCK_STREAM);
  EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr *>(&address), length), 0);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
  // The pair is already connected, so no destination is given; the one byte is sent.
  EXPECT_EQ(::sendto(pair[0], "x", 1, 0, nullptr, 0), 1);
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_TRUE(network_attempts().empty());
}

TEST(NetworkGuard, ProbeIsRefusedThroughTheGuard) {
  install_network_guard();
  clear_network_attempts();
  EXPECT_TRUE(probe_network_denied());
  // The probe is itself recorded as a connect, so a list read after it contains that entry unless
  // it is cleared.
  EXPECT_EQ(network_attempts(), (Strings{"socket.connect"}));
  EXPECT_STREQ(NetworkForbidden().what(), "Network access is forbidden during local acceptance");
}

}  // namespace
}  // namespace corvalen::acceptance
