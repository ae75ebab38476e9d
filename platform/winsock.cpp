#include "platform/winsock.h"

#include <atomic>
#include <cstring>

#ifndef _WIN32
#include <netdb.h>
#endif

namespace {
#ifndef _WIN32
std::atomic<int> startupCalls{0};
std::atomic<int> cleanupCalls{0};
#endif
std::atomic<int> failingWaits{0};
std::atomic<int> failingWaitError{0};
std::atomic<int> failingReceives{0};
std::atomic<int> failingReceiveError{0};

// Takes one of the failures a test asked for, if any are left.
bool TakeFailure(std::atomic<int>& left, const std::atomic<int>& error) {
  for (int count = left.load(); count > 0;) {
    if (left.compare_exchange_weak(count, count - 1)) {
      WSASetLastError(error.load());
      return true;
    }
  }
  return false;
}
}  // namespace

#ifndef _WIN32
int WSAStartup(WORD version, WSADATA* data) {
  if (data != nullptr) {
    data->wVersion = version;
    data->wHighVersion = version;
  }
  startupCalls.fetch_add(1);
  return 0;
}

int WSACleanup() {
  cleanupCalls.fetch_add(1);
  return 0;
}
#endif

namespace handcast::platform {

int ReceiveDatagram(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  if (TakeFailure(failingReceives, failingReceiveError)) return SOCKET_ERROR;
#ifdef _WIN32
  int fromLength = static_cast<int>(sizeof(sockaddr_in));
  return ::recvfrom(s, buffer, length, 0, reinterpret_cast<sockaddr*>(from), &fromLength);
#else
  // MSG_TRUNC makes Linux return the datagram's real length, so an over-long
  // datagram can be told apart from one that fills the buffer exactly.
  socklen_t fromLength = sizeof(sockaddr_in);
  ssize_t received = ::recvfrom(s, buffer, static_cast<size_t>(length), MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(from), &fromLength);
  if (received > static_cast<ssize_t>(length)) {
    errno = EMSGSIZE;
    return SOCKET_ERROR;
  }
  return static_cast<int>(received);
#endif
}

int WaitReadable(SOCKET s, long microseconds) {
  if (TakeFailure(failingWaits, failingWaitError)) return SOCKET_ERROR;
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(s, &readSet);
  timeval timeout{};
  timeout.tv_sec = microseconds / 1000000;
  timeout.tv_usec = microseconds % 1000000;
  const int ready = ::select(static_cast<int>(s) + 1, &readSet, nullptr, nullptr, &timeout);
  if (ready > 0 && !FD_ISSET(s, &readSet)) return 0;
  return ready;
}

void FailSocketWaitsForTesting(int error, int count) {
  failingWaitError.store(error);
  failingWaits.store(count);
}

void FailSocketReceivesForTesting(int error, int count) {
  failingReceiveError.store(error);
  failingReceives.store(count);
}

int SocketStartupCalls() {
#ifdef _WIN32
  return -1;
#else
  return startupCalls.load();
#endif
}

int SocketCleanupCalls() {
#ifdef _WIN32
  return -1;
#else
  return cleanupCalls.load();
#endif
}

namespace {
bool IsLocalhost(const std::string& host) {
  static constexpr char kName[] = "localhost";
  if (host.size() != sizeof(kName) - 1) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kName[i]) return false;
  }
  return true;
}
}  // namespace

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
  char text[INET_ADDRSTRLEN] = {0};
  if (::inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr) return std::string();
  return std::string(text);
}

}  // namespace handcast::platform
