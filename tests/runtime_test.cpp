// The Microsoft-ABI build's start-up library, seen from a DLL loaded and
// freed twice (fixtures/runtime_fixture.cpp), as the host loads the plug-in:
// static constructors run at each load and destructors at each free, the
// destructors of thread_local objects run when their thread ends or the DLL
// is freed, a function-local static raced from 8 threads is built once,
// exceptions cross between the DLL and this executable both ways, and
// dynamic_cast works on a host object through the host classes the DLL
// imports from this executable (built as handcast-host.exe for that).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/simple_device_manager.h"
#include "platform/library.h"

namespace {

namespace platform = handcast::platform;

std::vector<std::string> heard;

void Hear(const char* what) { heard.emplace_back(what); }

void ThrowFromTheExecutable() { throw std::invalid_argument("thrown by the executable"); }

template <typename Function>
Function Find(platform::LibraryHandle library, const char* name) {
  return reinterpret_cast<Function>(platform::GetLibraryFunction(library, name));
}

int Count(const std::string& what) {
  int count = 0;
  for (const std::string& line : heard) count += line == what ? 1 : 0;
  return count;
}

TEST(StartupLibrary, DllLoadedAndFreedTwiceRunsItsStaticsThreadLocalsAndExceptions) {
  int marker = 0;
  const std::wstring path =
      platform::JoinPath(platform::ModuleFolder(&marker), platform::SharedLibraryFileName(L"runtime_fixture"));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    heard.clear();
    platform::LibraryHandle library = platform::LoadLibraryFile(path);
    ASSERT_NE(library, nullptr) << platform::LastLibraryError();

    auto setNotify = Find<void (*)(void (*)(const char*))>(library, "FixtureSetNotify");
    auto loadTimeText = Find<const char* (*)()>(library, "FixtureLoadTimeText");
    auto raceStatic = Find<int (*)(int)>(library, "FixtureRaceStatic");
    auto threadLocalOnAThread = Find<void (*)()>(library, "FixtureThreadLocalOnAThread");
    auto threadLocalHere = Find<void (*)()>(library, "FixtureThreadLocalHere");
    auto thrower = Find<void (*(*)())(const char*)>(library, "FixtureThrower");
    auto catchIt = Find<const char* (*)(void (*)())>(library, "FixtureCatch");
    auto castManager = Find<int (*)(AnalogSystem::IDeviceManager*)>(library, "FixtureCastManager");
    ASSERT_TRUE(setNotify && loadTimeText && raceStatic && threadLocalOnAThread && threadLocalHere && thrower &&
                catchIt && castManager);
    setNotify(&Hear);

    // Built again at each load: a module whose initialisers did not run on
    // the second load would show an empty text.
    EXPECT_STREQ(loadTimeText(), "built at load");
    // A fresh DLL each round, so the count starts again.
    EXPECT_EQ(raceStatic(8), 1);

    // Every thread the DLL saw has its thread_local built (as Microsoft's
    // run-time does, on thread start), so count from here on.
    const int endedBefore = Count("thread_local destructor");
    threadLocalOnAThread();
    EXPECT_EQ(Count("thread_local destructor"), endedBefore + 1);
    threadLocalHere();

    try {
      thrower()("thrown by the fixture");
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "thrown by the fixture");
    }
    EXPECT_STREQ(catchIt(&ThrowFromTheExecutable), "thrown by the executable");

    AnalogSystem::SimpleDeviceManager manager;
    const int linesBefore = manager.LogLineCount();
    EXPECT_EQ(castManager(&manager), 0);
    ASSERT_EQ(manager.LogLineCount(), linesBefore + 1);
    char line[64] = {};
    int level = -1;
    manager.CopyLogLine(linesBefore, line, static_cast<int>(sizeof(line)), &level);
    EXPECT_STREQ(line, "fixture: cast and called");

    EXPECT_EQ(Count("static destructor"), 0);
    platform::FreeLibraryFile(library);
    // At the free: this thread's thread_local, then the static object.
    EXPECT_EQ(Count("thread_local destructor"), endedBefore + 2);
    EXPECT_EQ(Count("static destructor"), 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "static destructor");
  }
}

}  // namespace
