// The receive loop on POSIX under signals: a signal delivered to the receive
// thread, with a handler installed without SA_RESTART, interrupts its wait
// (EINTR). The loop must wait again rather than end.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "stream/rokoko_udp_receiver.h"

struct RokokoUDPReceiverTestAccess {
  static pthread_t Thread(RokokoUDPReceiver& receiver) { return receiver.receiveThread.native_handle(); }
};

namespace {

std::atomic<int> signalsHandled{0};
void CountSignal(int) { signalsHandled.fetch_add(1); }

TEST(UdpReceiverSignals, SignalsToTheReceiveThreadDoNotEndTheLoop) {
  RokokoUDPReceiver::SetPortForTesting(0);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = &CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> received;
  RokokoUDPReceiver receiver;
  ASSERT_TRUE(receiver.Initialize()) << receiver.GetLastErrorMessage();
  receiver.SetDataCallback([&](const std::vector<uint8_t>& bytes, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(bytes);
    changed.notify_all();
  });
  ASSERT_TRUE(receiver.StartListening());

  // The thread spends nearly all its time in its 100 ms wait, so most of
  // these land there.
  constexpr int kSignals = 20;
  for (int i = 0; i < kSignals; ++i) {
    const int before = signalsHandled.load();
    ASSERT_EQ(pthread_kill(RokokoUDPReceiverTestAccess::Thread(receiver), SIGUSR1), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (signalsHandled.load() == before && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_GT(signalsHandled.load(), before) << "signal " << i << " was not handled";
  }
  EXPECT_TRUE(receiver.IsListening()) << receiver.GetLastErrorMessage();
  EXPECT_EQ(receiver.GetLastErrorMessage(), "");

  // And datagrams still arrive.
  SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(sender, INVALID_SOCKET);
  sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(receiver.BoundPort()));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const char payload[] = "after the signals";
  ASSERT_EQ(sendto(sender, payload, sizeof(payload), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)),
            static_cast<int>(sizeof(payload)));
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
  }
  closesocket(sender);

  receiver.StopListening();
  sigaction(SIGUSR1, &previous, nullptr);
  RokokoUDPReceiver::SetPortForTesting(-1);
}

}  // namespace
