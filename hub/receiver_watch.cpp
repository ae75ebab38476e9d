// The connection thread's watch over the receiver, once connected: when the
// receive loop ends on a socket failure (an adapter reset, sleep and wake, a
// driver reinstall), a new receiver is opened with the attempts of the first
// connection, in rounds that back off from 1 s to 30 s while they fail. The
// host log says once that the stream stopped, once that listening again
// failed, and once that it works again. Devices and their ids stay: only the
// socket is new.
//
// Every wait here ends at once when unload clears the flags or
// JoinConnectionThread ends the watch; no wait is a plain sleep but the
// 1 ms between the attempts of one round.
//
// FIXED: design. The tests pin the log lines written here word for
// word; change one with its test and a noted reason.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "hub/glove_hub.h"

namespace {

std::atomic<GloveHub::ReopenPause> reopenPauseForTesting{nullptr};

std::chrono::milliseconds Longer(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) return GloveHub::kFirstReopenPause;
  return std::min(pause * 2, GloveHub::kLongestReopenPause);
}

constexpr const char* kStopped = "[Handcast] Stopped receiving the live stream on UDP port 14043 (";
constexpr const char* kReopenFailed = "[Handcast] Could not listen on UDP port 14043 again (";
constexpr const char* kReopened = "[Handcast] Listening on UDP port 14043 again; the live stream is received again";

}  // namespace

void GloveHub::SetReopenPauseForTesting(ReopenPause pause) { reopenPauseForTesting.store(pause); }

void GloveHub::NoteReceiveLoopEnded(const std::string& reason) {
  streamPort.store(static_cast<int>(StreamPort::kUnavailable));
  handcast::MutexLock lock(wakeMutex);
  receiveLoopEnded = true;
  receiveLoopEndReason = reason;
  wake.notify_all();
}

bool GloveHub::PauseWatch(std::chrono::milliseconds pause) {
  if (ReopenPause hook = reopenPauseForTesting.load()) pause = hook(pause);
  handcast::MutexLock lock(wakeMutex);
  wake.wait_for(lock.ForWait(), pause, [this] { return WatchEnding(); });
  return !WatchEnding();
}

bool GloveHub::ReopenReceiver() {
  quietConnect = true;
  bool opened = false;
  for (std::uint32_t attempt = 0; attempt < maxConnectionAttempts && !opened && !WatchEnding(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    opened = Connect();
  }
  quietConnect = false;
  return opened;
}

bool GloveHub::ListenOnceThePortOpens() {
  if (WatchEnding()) return false;
  // The attempts' own lines passed the repeat limiter, so their count is
  // said here.
  const std::string attempts = "(" + std::to_string(connectionAttempts) + " attempts failed)";
  Log(lastFailureWasBind ? "[Handcast] Trying UDP port 14043 again once a second while it is held " + attempts +
                               "; the live stream is received as soon as it frees, without loading the plug-in again."
                         : "[Handcast] Trying to listen on UDP port 14043 again, less and less often, at least "
                           "every 30 s " +
                               attempts + "; the live stream is received as soon as it can be.");
  quietConnect = true;
  std::chrono::milliseconds pause{0};
  bool opened = false;
  while (!opened) {
    pause = lastFailureWasBind ? kHeldPortPause : Longer(pause);
    if (!PauseWatch(pause)) break;
    lateAttempts.fetch_add(1);
    opened = Connect();
  }
  quietConnect = false;
  return opened;
}

void GloveHub::WatchReceiver() {
  using SteadyClock = std::chrono::steady_clock;
  std::chrono::milliseconds pause{0};
  bool reopenedBefore = false;
  SteadyClock::time_point listeningSince = SteadyClock::now();
  while (true) {
    std::string reason;
    {
      handcast::MutexLock lock(wakeMutex);
      wake.wait(lock.ForWait(), [this]() REQUIRES(wakeMutex) { return WatchEnding() || receiveLoopEnded; });
      if (WatchEnding()) return;
      receiveLoopEnded = false;
      reason = receiveLoopEndReason;
    }
    LogRepeating(handcast::RepeatLimiter::KeyOf(kStopped),
                 kStopped + reason + "). Listening again as soon as the port can be opened.");
    // A receiver that fails again soon after it was opened anew does not get
    // a fresh start: the pauses go on growing, so a socket that keeps failing
    // costs a round every 30 s and no more.
    if (reopenedBefore && SteadyClock::now() - listeningSince < kLongestReopenPause) {
      pause = Longer(pause);
    } else {
      pause = std::chrono::milliseconds(0);
    }
    bool failureReported = false;
    while (true) {
      if (pause.count() > 0 && !PauseWatch(pause)) return;
      if (WatchEnding()) return;
      if (ReopenReceiver()) break;
      if (WatchEnding()) return;
      if (!failureReported) {
        failureReported = true;
        std::string why;
        {
          handcast::MutexLock lock(receiverMutex);
          if (receiver) why = receiver->GetLastErrorMessage();
        }
        if (why.empty()) why = "an exception while opening it";
        LogRepeating(handcast::RepeatLimiter::KeyOf(kReopenFailed),
                     kReopenFailed + why + "); trying again, less and less often, at least every " +
                         std::to_string(kLongestReopenPause.count() / 1000) + " s.");
      }
      pause = Longer(pause);
    }
    reopenedBefore = true;
    listeningSince = SteadyClock::now();
    LogRepeating(handcast::RepeatLimiter::KeyOf(kReopened), kReopened);
  }
}
