// Mutex and MutexLock: std::mutex with clang's thread-safety attributes, so
// that a clang build with -Wthread-safety proves at compile time that every
// member declared GUARDED_BY(mu) is read and written only with `mu` held, and
// every function declared REQUIRES(mu) is called only with it held
// (scripts/thread-safety.py runs that pass). GCC's std::mutex carries no such
// attributes, which is why the members name this wrapper instead. Only clang
// in the GNU mode keeps the attributes (they change no code and warn only
// under -Wthread-safety); elsewhere, GCC, mingw-w64 and the Microsoft-mode
// compilers (clang-cl, which would otherwise put GNU attributes into code
// that Microsoft's compiler must also read), every macro below expands to
// nothing and Mutex is no more than the std::mutex it holds.
//
// What the analysis cannot see: a lambda is checked as a function of its own,
// so a predicate that reads guarded members under a lock taken outside it
// says so with REQUIRES(mu) after its parameter list; and clang 14 cannot
// express a recursive mutex taken again by its holder.
//
// Thread contract: that of std::mutex. A MutexLock stays on the thread that
// made it, and is never moved.
#pragma once

#include <mutex>

#if defined(__clang__) && !defined(_MSC_VER) && defined(__has_attribute)
#if __has_attribute(capability)
#define HANDCAST_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#endif
#endif
#ifndef HANDCAST_THREAD_ANNOTATION
#define HANDCAST_THREAD_ANNOTATION(attribute)
#endif

// On a type: its objects are locks, called `kind` in the analysis' messages.
#define CAPABILITY(kind) HANDCAST_THREAD_ANNOTATION(capability(kind))
// On a type: its objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY HANDCAST_THREAD_ANNOTATION(scoped_lockable)
// On a member: read and written only with `mutex` held.
#define GUARDED_BY(mutex) HANDCAST_THREAD_ANNOTATION(guarded_by(mutex))
// On a function: called only with these held.
#define REQUIRES(...) HANDCAST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function that takes these itself: never called with them held.
#define EXCLUDES(...) HANDCAST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: takes these (the object itself when empty) and keeps them.
#define ACQUIRE(...) HANDCAST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: gives these (the object itself when empty) back.
#define RELEASE(...) HANDCAST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function whose correctness rests on something the analysis cannot
// see (say which at the declaration): it is not checked.
#define NO_THREAD_SAFETY_ANALYSIS HANDCAST_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace handcast {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds `mutex` for its lifetime, like std::lock_guard, unless Unlock lets
// it go earlier, and lends its std::unique_lock to a std::condition_variable's
// wait.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}

  // Lets the mutex go before the end of the scope, for a path that must not
  // hold it any longer (a report, a socket closed); the destructor then
  // gives back nothing. Called at most once.
  void Unlock() RELEASE() { lock_.unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Only for std::condition_variable's wait and wait_for: they let the mutex
  // go while they wait and hold it again whenever they return or call the
  // predicate, so it is held at every line that can touch the guarded state,
  // as the analysis assumes. Nothing else may unlock it but Unlock.
  std::unique_lock<std::mutex>& ForWait() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace handcast
