// The socket calls that read the same on every system: the tests' failure
// seams, the wait on one socket, name resolution and address text. What the
// systems do differently is in winsock_posix.cpp and winsock_windows.cpp.
#include "platform/winsock.h"

#include <atomic>
#include <cstring>

#include "platform/socket_system.h"

namespace {
// Each count of failures still to come is paired with the error code they report; zero means the
// real calls run.
std::atomic<int> failingWaits{0};
std::atomic<int> failingWaitError{0};
std::atomic<int> failingReceives{0};
std::atomic<int> failingReceiveError{0};

// Takes one of the failures a test asked for, if any are left.
bool TakeFailure(std::atomic<int>& left, const std::atomic<int>& error) {
  // A failed exchange reloads `count`, so the loop tests it again. If two threads compete for the
  // last failure, one moves 1 to 0 and the other then sees 0 and goes on to the real call.
  for (int count = left.load(); count > 0;) {
    if (left.compare_exchange_weak(count, count - 1)) {
      WSASetLastError(error.load());
      return true;
    }
  }
  return false;
}
}  // namespace

namespace handcast::platform {

int ReceiveDatagram(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  if (TakeFailure(failingReceives, failingReceiveError)) return SOCKET_ERROR;
  return detail::ReceiveFrom(s, buffer, length, from);
}

int WaitReadable(SOCKET s, long microseconds) {
  if (TakeFailure(failingWaits, failingWaitError)) return SOCKET_ERROR;
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  timeval timeout{};
  // Split because tv_usec holds less than one second: 1,500,000 becomes 1 second and 500,000
  // microseconds.
  timeout.tv_sec = microseconds / 1000000;
  timeout.tv_usec = microseconds % 1000000;
  // POSIX wants the highest descriptor plus one here; Windows ignores this argument.
  const int ready = ::select(static_cast<int>(s) + 1, &readSet, nullptr, nullptr, &timeout);
  // Otherwise the result is that of select: 1 when readable, 0 on timeout, negative on failure.
  if (ready > 0 && !FD_ISSET(s, &readSet)) return 0;
  return ready;
}

void FailSocketWaitsForTesting(int error, int count) {
  // The error is stored before the count, so a thread that sees the new count also finds its error
  // code.
  failingWaitError.store(error);
  failingWaits.store(count);
}

void FailSocketReceivesForTesting(int error, int count) {
  failingReceiveError.store(error);
  failingReceives.store(count);
}

namespace {
bool IsLocalhost(const std::string& host) {
  static constexpr char kName[] = "localhost";
  // sizeof includes the terminating null, hence the minus one: the name has 9 characters.
  if (host.size() != sizeof(kName) - 1) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    // Folds ASCII letters by hand, so the comparison does not depend on the locale.
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kName[i]) return false;
  }
  return true;
}
}  // namespace

// Returns addresses in network byte order, in the resolver's order. The list is empty if the
// library does not start, the lookup fails or no IPv4 entry is found. "localhost" is answered
// before either step, so it needs no resolver.
std::vector<std::uint32_t> ResolveIPv4(const std::string& host) {
  std::vector<std::uint32_t> addresses;
  if (IsLocalhost(host)) {
    addresses.push_back(htonl(INADDR_LOOPBACK));
    return addresses;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return addresses;
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from repeating an address for each type; the check
  // below drops duplicates that remain.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0) {
    for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
      std::uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      bool known = false;
      for (std::uint32_t seen : addresses) known = known || seen == address;
      if (!known) addresses.push_back(address);
    }
    ::freeaddrinfo(results);
  }
  WSACleanup();
  return addresses;
}

std::string IPv4ToText(std::uint32_t address) {
  in_addr value;
  std::memset(&value, 0, sizeof(value));
  value.s_addr = address;
  // INET_ADDRSTRLEN has room for the longest dotted address, 15 characters, and its null.
  char text[INET_ADDRSTRLEN] = {0};
  if (::inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr) return std::string();
  return std::string(text);
}

}  // namespace handcast::platform
