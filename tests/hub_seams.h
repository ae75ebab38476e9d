// The seams set for a hub in the test's own process, restored when the
// object goes: the receiver on a free port (suites of several build trees
// run at once), no silence notice unless a case turns it on, and of the lz4
// candidates only our own library beside the tests. Test thread only.
#pragma once

#include <chrono>
#include <string>

#include "hub/glove_hub.h"
#include "platform/library.h"
#include "stream/lz4_decompressor.h"
#include "stream/rokoko_udp_receiver.h"

namespace handcast::testing {

// The shared library `stem` in the folder of the test executable.
inline std::wstring LibraryBesideTests(const std::wstring& stem) {
  return platform::JoinPath(platform::ModuleFolder(&GloveHub::instance), platform::SharedLibraryFileName(stem));
}

class HubSeams {
 public:
  HubSeams() {
    RokokoUDPReceiver::SetPortForTesting(0);
    GloveHub::SetSilenceNoticeForTesting(std::chrono::milliseconds(0));
    LZ4Decompressor::ResetForTesting();
    LZ4Decompressor::SetCandidatesForTesting({LibraryBesideTests(L"lz4")});
  }
  ~HubSeams() {
    RokokoUDPReceiver::SetPortForTesting(-1);
    GloveHub::SetSilenceNoticeForTesting(GloveHub::kSilenceNotice);
    LZ4Decompressor::ResetForTesting();
  }
  HubSeams(const HubSeams&) = delete;
  HubSeams& operator=(const HubSeams&) = delete;
};

}  // namespace handcast::testing
