// Another program's lz4 library beside the plug-in: a stand-in
// (tests/fixtures/lz4_foreign.cpp) that reads sizes its own way is loaded
// first, so that it is certainly the library in use, through the pipeline
// and through the built plug-in's own search by the plain file name. Plain
// documents must still give their devices, whatever sizes such a library
// reports for them; what it cannot decompress is refused with a line.
//
// Built once per stand-in (tests/lz4.cmake), each in a process of its own:
// a process keeps the first lz4 library it loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/simple_device_manager.h"
#include "host_log.h"
#include "hub/glove_hub.h"
#include "hub_seams.h"
#include "platform/library.h"
#include "plugin/glove_device_factory.h"
#include "plugin_fixture.h"
#include "stream/lz4_decompressor.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"

namespace {

namespace platform = handcast::platform;

using CountFunction = int32_t (*)();
using LengthFunction = int32_t (*)(int32_t);

// The stand-in of this build, bin/foreign-lz4/<kind>/lz4.so (lz4.dll).
std::wstring StandIn() {
  static int marker;
  return platform::JoinPath(
      platform::ModuleFolder(&marker),
      platform::NativePath(L"foreign-lz4/" LZ4_FOREIGN_KIND L"/") + platform::SharedLibraryFileName(L"lz4"));
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The stand-in, loaded by the test before anything else loads an lz4
// library, with its counters.
class StandInLibrary {
 public:
  StandInLibrary() : handle_(platform::LoadLibraryFile(StandIn())) {
    if (handle_ == nullptr) return;
    sizeCalls_ = reinterpret_cast<CountFunction>(platform::GetLibraryFunction(handle_, "Lz4ForeignSizeCalls"));
    decompressCalls_ =
        reinterpret_cast<CountFunction>(platform::GetLibraryFunction(handle_, "Lz4ForeignDecompressCalls"));
    length_ = reinterpret_cast<LengthFunction>(platform::GetLibraryFunction(handle_, "Lz4ForeignDecompressLength"));
  }
  ~StandInLibrary() { platform::FreeLibraryFile(handle_); }
  StandInLibrary(const StandInLibrary&) = delete;
  StandInLibrary& operator=(const StandInLibrary&) = delete;

  bool Loaded() const { return sizeCalls_ != nullptr && decompressCalls_ != nullptr && length_ != nullptr; }
  int32_t SizeCalls() const { return sizeCalls_(); }
  int32_t DecompressCalls() const { return decompressCalls_(); }
  int32_t DecompressLength(int32_t back) const { return length_(back); }

 private:
  platform::LibraryHandle handle_;
  CountFunction sizeCalls_ = nullptr;
  CountFunction decompressCalls_ = nullptr;
  LengthFunction length_ = nullptr;
};

// What each kind of datagram gives with this build's stand-in.
struct Case {
  const char* name;
  std::vector<uint8_t> datagram;
  std::vector<std::string> devices;
  // The line its refusal starts with; empty when it gives its devices.
  std::string refusal;
};

std::vector<Case> Cases() {
  const std::string json = handcast::scene::MakeSceneFrame(handcast::scene::SceneOptions{}, 0, 0.25);
  handcast::scene::SceneOptions ann;
  ann.names = {"Ann"};
  const std::string annJson = handcast::scene::MakeSceneFrame(ann, 0, 0.25);
  std::vector<uint8_t> lz4 = handcast::scene::CompressLz4Frame(json);
  std::vector<uint8_t> prefixed(7 + lz4.size(), 0x55);
  std::copy(lz4.begin(), lz4.end(), prefixed.begin() + 7);
#ifdef LZ4_FOREIGN_SIZE_HEADER
  // It reads 407,703,044 from the frame's magic: believed of an LZ4 frame,
  // which is then refused unread.
  const std::string lz4Refusal = "[Handcast] Frame refused: the document is longer than 1048576 bytes";
  const std::string prefixedRefusal = lz4Refusal;
#else
  // It fails to decompress what it says is 500,000 bytes: the bytes are
  // then taken as they came.
  const std::string lz4Refusal = "[Handcast] Binary data detected: 04 22 4D 18 ";
  const std::string prefixedRefusal = "[Handcast] Binary data detected: 55 55 55 55 55 55 55 04 22 4D 18 ";
#endif
  return {
      {"plain", Bytes(annJson), {"Ann_LeftHand", "Ann_RightHand"}, ""},
      {"lz4", lz4, {}, lz4Refusal},
      {"lz4 behind a 7-byte prefix", prefixed, {}, prefixedRefusal},
  };
}

std::vector<std::string> FactoryNames(const AnalogSystem::SimpleDeviceManager& manager) {
  std::vector<std::string> names;
  for (int i = 0; i < manager.FactoryCount(); ++i) names.push_back(manager.Factory(i)->DeviceName());
  return names;
}

bool Logged(const AnalogSystem::SimpleDeviceManager& manager, const std::string& prefix) {
  return handcast::testing::HostLog(manager).Count(prefix) > 0;
}

// The built plug-in with a host manager of its own, taken down in the
// host's order (unload, the factories the manager owns, the library), also
// when a case stops early.
struct PluginWithManager {
  ~PluginWithManager() {
    if (plugin.unload != nullptr) plugin.unload();
    plugin.unload = nullptr;
    manager.reset();
  }

  handcast::testing::LoadedPlugin plugin;
  std::unique_ptr<AnalogSystem::SimpleDeviceManager> manager = std::make_unique<AnalogSystem::SimpleDeviceManager>();
};

class ForeignLz4 : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L"0");
    ASSERT_TRUE(standIn_.Loaded()) << "cannot load the stand-in " << platform::ToUtf8(StandIn());
  }
  void TearDown() override { platform::SetEnvironmentValue("HANDCAST_LOG_REPEAT_SECONDS", L""); }

  StandInLibrary standIn_;
};

TEST_F(ForeignLz4, PipelineTakesPlainDocumentsWhateverSizeTheLibraryReports) {
  handcast::testing::HubSeams seams;
  LZ4Decompressor::SetCandidatesForTesting({StandIn()});
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    AnalogSystem::SimpleDeviceManager manager;
    auto hub = std::make_unique<GloveHub>(&manager, VaviVaduzPluginDevices::ExampleDevice::MakeGloveDeviceFactory);
    ASSERT_TRUE(handcast::testing::HostLog(manager).WaitFor("[Handcast] Successfully connected to Rokoko Studio"));
    hub->JoinConnectionThread();
    const int32_t sizeCalls = standIn_.SizeCalls();
    const int32_t decompressCalls = standIn_.DecompressCalls();
    hub->ProcessDatagram(c.datagram, "127.0.0.1");
    // The stand-in, not ours, was asked: ours counts within a limit.
    ASSERT_TRUE(LZ4Decompressor::IsLoaded());
    EXPECT_FALSE(LZ4Decompressor::CountsWithinALimit());
    EXPECT_GT(standIn_.SizeCalls(), sizeCalls);
    EXPECT_EQ(FactoryNames(manager), c.devices) << handcast::testing::HostLog(manager).Text();
    if (!c.refusal.empty()) {
      EXPECT_TRUE(Logged(manager, c.refusal)) << handcast::testing::HostLog(manager).Text();
    }
#ifdef LZ4_FOREIGN_FIXED_SIZE
    // Both readings were asked to decompress, each within its own bytes.
    const int32_t n = static_cast<int32_t>(c.datagram.size());
    EXPECT_EQ(standIn_.DecompressCalls(), decompressCalls + 2);
    EXPECT_EQ(standIn_.DecompressLength(1), n);
    EXPECT_EQ(standIn_.DecompressLength(0), n - 7);
#else
    EXPECT_EQ(standIn_.DecompressCalls(), decompressCalls);
#endif
    hub.reset();
  }
}

// The built plug-in, which looks for "lz4.dll" (lz4.so) by the plain name
// first, as in a plug-in folder of the field: the stand-in already loaded
// is what that search finds.
TEST_F(ForeignLz4, PluginGivesThePlainStreamsDevices) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    PluginWithManager host;
    ASSERT_TRUE(host.plugin.Ready()) << host.plugin.error;
    const handcast::testing::HostLog log(*host.manager);
    ASSERT_EQ(host.plugin.enumerate(host.manager.get()), 0);
    ASSERT_TRUE(log.WaitFor("[Handcast] Successfully connected to Rokoko Studio"));
    const int32_t sizeCalls = standIn_.SizeCalls();
    handcast::testing::LoopbackSender sender;
    sender.Send(c.datagram);
    // Datagrams are handled in order: the marker's line comes after the
    // datagram's effect.
    sender.Send(std::string("marker"));
    ASSERT_TRUE(log.WaitFor("[Handcast] Invalid JSON data (too short)")) << log.Text();
    EXPECT_GT(standIn_.SizeCalls(), sizeCalls) << "the plug-in did not use the stand-in";
    EXPECT_EQ(FactoryNames(*host.manager), c.devices) << log.Text();
    if (!c.refusal.empty()) {
      EXPECT_TRUE(Logged(*host.manager, c.refusal)) << log.Text();
    }
  }
}

}  // namespace
