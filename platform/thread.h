// The device's collection thread: start, wait with a time limit, close.
//
// On Windows these are CreateThread, WaitForSingleObject and CloseHandle. On
// POSIX the thread is a pthread whose end is signalled through a condition
// variable, so that a wait can time out; closing a thread that has ended
// joins it, closing one that still runs detaches it.
//
// One thread waits for and closes a handle; handles are not shared.
#pragma once

namespace handcast::platform {

struct ThreadRecord;
using ThreadHandle = ThreadRecord*;

using ThreadEntry = unsigned (*)(void* parameter);

// Starts `entry(parameter)` on a new thread. Null when the system refuses.
ThreadHandle StartThread(ThreadEntry entry, void* parameter);

enum class WaitResult { kEnded, kTimedOut, kFailed };

// Waits at most `timeoutMs` for the thread to end. kFailed for a null handle.
WaitResult WaitForThread(ThreadHandle thread, unsigned timeoutMs);

// The thread's exit code; valid once a wait returned kEnded.
unsigned ThreadExitCode(ThreadHandle thread);

// Releases the handle. A thread still running goes on, detached.
void CloseThread(ThreadHandle thread);

}  // namespace handcast::platform
