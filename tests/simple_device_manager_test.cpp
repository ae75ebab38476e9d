// SimpleDeviceManager: the host log and its echo, factories kept and
// destroyed, device messages, settings.
#include "host/simple_device_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/device_factory.h"
#include "host/host_text.h"

namespace AnalogSystem {
namespace {

// Plays both sides of a SimpleDeviceManager: tests log lines, add factories and post messages as a
// plug-in would, then read them back with the host's accessors. CountingFactory stands in for a
// plug-in's factory and adds one to a test's counter when destroyed, which makes ownership
// visible. The functions that copy text return its full length, or -1 for an index past the end,
// so an empty text (0) differs from a missing one.
class CountingFactory : public PluginDeviceFactory {
 public:
  CountingFactory(const char* name, int* destroyedCount) : PluginDeviceFactory(name), destroyed(destroyedCount) {}
  ~CountingFactory() override { ++*destroyed; }
  const char* DeviceClassName() const override { return "Counting"; }
  // These tests make no devices, so the factory has none to give.
  IDevice* CreateDevice() override { return nullptr; }

 private:
  int* destroyed;
};

// The order of the interface's slots in the host's ABI is checked on the
// Microsoft-ABI objects by msvc-abi/check.py; this build's ABI is GNU's.
TEST(SimpleDeviceManager, AnswersInterfaceVersionAndAMonotonicHostClock) {
  SimpleDeviceManager manager;
  // Called through the interface, as a plug-in sees the manager, so the virtual functions are what
  // is tested.
  IDeviceManager& host = manager;
  EXPECT_EQ(host.InterfaceVersion(), 1);
  double before = host.HostTimeMs();
  // Two readings may fall on the same tick, so equal times are accepted.
  EXPECT_LE(before, host.HostTimeMs());
}

TEST(SimpleDeviceManager, LogKeepsLinesInOrderAndEchoesThem) {
  SimpleDeviceManager manager;
  std::vector<std::string> echoed;
  // The callback is a plain function pointer without captures; the vector reaches it through the
  // context pointer passed beside it.
  manager.SetLogEcho(
      [](void* context, const char* line, int level) {
        static_cast<std::vector<std::string>*>(context)->push_back(line + std::string("/") + std::to_string(level));
      },
      &echoed);
  manager.LogMessage("first", 0);
  manager.LogMessage("second", 0);
  // Takes the echo away but not the log: "third" is kept as a line and is missing from `echoed`.
  manager.SetLogEcho(nullptr, nullptr);
  manager.LogMessage("third", 1);

  EXPECT_EQ(text::LogLines(manager), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(echoed, (std::vector<std::string>{"first/0", "second/0"}));
  int level = -1;
  // Without a buffer the call still returns the length of "third", 5, and fills in the level.
  EXPECT_EQ(manager.CopyLogLine(2, nullptr, 0, &level), 5);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(manager.CopyLogLine(3, nullptr, 0, nullptr), -1);
}

TEST(SimpleDeviceManager, WaitsForLinesAndFactoriesFromOtherThreads) {
  SimpleDeviceManager manager;
  int destroyed = 0;
  std::thread plugin([&] {
    manager.LogMessage("connected", 0);
    manager.AddFactory(new CountingFactory("A", &destroyed));
  });
  // The line may arrive before or during the wait, and both must succeed. The timeout is long
  // because it only matters when the test fails.
  EXPECT_TRUE(manager.WaitForLogLineCount(1, 10000));
  EXPECT_TRUE(manager.WaitForFactoryCount(1, 10000));
  plugin.join();
  // The plug-in thread adds one factory only, so waiting for a second must run out; a short
  // timeout keeps the test quick.
  EXPECT_FALSE(manager.WaitForFactoryCount(2, 1));
  EXPECT_STREQ(manager.Factory(0)->DeviceName(), "A");
}

TEST(SimpleDeviceManager, OwnsItsFactoriesUntilDestroyed) {
  // Declared outside the inner block so that it can still be read once the manager is gone.
  int destroyed = 0;
  {
    SimpleDeviceManager manager;
    manager.AddFactory(new CountingFactory("A", &destroyed));
    manager.AddFactory(new CountingFactory("B", &destroyed));
    // A null factory is ignored and takes no index: the count stays at 2.
    manager.AddFactory(nullptr);
    EXPECT_EQ(manager.FactoryCount(), 2);
    EXPECT_STREQ(manager.Factory(1)->DeviceName(), "B");
    EXPECT_EQ(manager.Factory(2), nullptr);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(SimpleDeviceManager, RecordsDeviceMessages) {
  SimpleDeviceManager manager;
  int marker = 0;
  // Only an address to recognise, with no device behind it, so the manager may store and return it
  // but must not call through it.
  IDevice* device = reinterpret_cast<IDevice*>(&marker);
  manager.PostDeviceMessage(device, "", 5);
  manager.PostDeviceMessage(nullptr, "hello", 1);
  ASSERT_EQ(manager.PostedMessageCount(), 2);
  IDevice* from = nullptr;
  int code = 0;
  // The 0 is the length of the empty text and means success; the sender and code are still filled
  // in.
  EXPECT_EQ(manager.CopyPostedMessage(0, &from, nullptr, 0, &code), 0);
  EXPECT_EQ(from, device);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(text::PostedMessageText(manager, 1), "hello");
  EXPECT_EQ(manager.CopyPostedMessage(2, nullptr, nullptr, 0, nullptr), -1);
}

TEST(SimpleDeviceManager, StringSettingIsReadIntoTheCallersBuffer) {
  SimpleDeviceManager manager;
  char buffer[kSettingTextCapacity] = "untouched";
  // The call takes the address of this pointer and no size, so the buffer behind it must have
  // kSettingTextCapacity bytes.
  char* pointer = buffer;
  EXPECT_FALSE(manager.ReadStringSetting("Glove Server Address", &pointer));
  EXPECT_STREQ(buffer, "untouched");

  ASSERT_TRUE(manager.WriteStringSetting("Glove Server Address", "127.0.0.1"));
  EXPECT_TRUE(manager.ReadStringSetting("Glove Server Address", &pointer));
  EXPECT_STREQ(pointer, "127.0.0.1");

  std::string tooLong(400, 'a');
  manager.WriteStringSetting("Long", tooLong.c_str());
  EXPECT_TRUE(manager.ReadStringSetting("Long", &pointer));
  // A long value is cut to leave the last byte for the terminator, and the read still succeeds.
  EXPECT_EQ(std::string(pointer), tooLong.substr(0, kSettingTextCapacity - 1));

  EXPECT_TRUE(manager.RemoveSetting("Glove Server Address"));
  EXPECT_FALSE(manager.RemoveSetting("Glove Server Address"));
  EXPECT_FALSE(manager.ReadStringSetting("Glove Server Address", &pointer));
  // "Long" exists, so only the null destination can make this read fail.
  char* none = nullptr;
  EXPECT_FALSE(manager.ReadStringSetting("Long", &none));
}

TEST(SimpleDeviceManager, IntSettingMustBeAWholeNumber) {
  SimpleDeviceManager manager;
  struct Case {
    const char* text;
    bool valid;
    int value;
  };
  // The whole text must be a number that fits an int: "4x" has a rest, the empty text has no
  // digits, and 99999999999 is too large for 32 bits.
  const Case cases[] = {
      {"42", true, 42}, {"-7", true, -7}, {"4x", false, 0}, {"", false, 0}, {"99999999999", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    manager.WriteStringSetting("n", c.text);
    int value = 1234;
    EXPECT_EQ(manager.ReadIntSetting("n", &value), c.valid);
    // A failed read leaves the preset 1234 alone, so a caller's default survives a bad setting.
    EXPECT_EQ(value, c.valid ? c.value : 1234);
  }
  int value = 0;
  EXPECT_FALSE(manager.ReadIntSetting("missing", &value));
}

TEST(SimpleDeviceManager, ManyThreadsLogWithoutLosingLines) {
  SimpleDeviceManager manager;
  std::atomic<int> echoes{0};
  // The echo may run on several logging threads at once, hence the atomic counter.
  manager.SetLogEcho([](void* context, const char*, int) { ++*static_cast<std::atomic<int>*>(context); }, &echoes);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&manager, t] {
      for (int i = 0; i < 200; ++i) manager.LogMessage(("t" + std::to_string(t)).c_str(), 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads with 200 lines each make 800; a lost line or a lost echo would lower one of the
  // two counts.
  EXPECT_EQ(manager.LogLineCount(), 800);
  EXPECT_EQ(echoes, 800);
}

}  // namespace
}  // namespace AnalogSystem
