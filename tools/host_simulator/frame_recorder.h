// FrameRecorder: the --record file, CSV with one row per frame: device name,
// frame id, host time in ms (since the simulator started), then the frame's
// channel values. The header names the channels by the channel names of the
// first device recorded; devices of the glove plug-in all share them.
// Values are written with nine significant digits, enough for every float to
// read back exactly.
//
// One thread (the simulator's main thread) uses an instance.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/device.h"

namespace handcast::desk {

class FrameRecorder {
 public:
  FrameRecorder() = default;
  ~FrameRecorder();

  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  // Creates (or empties) the file. False, with the reason in `error`, when
  // it cannot be written.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file != nullptr; }

  // Channel names of a device about to be recorded. The first call writes
  // the header; false when `channelNames` differ from the header's (the
  // device's rows are recorded all the same, in channel order).
  bool AddDevice(const std::vector<std::string>& channelNames);

  // One row; `values` holds `valueCount` floats.
  void WriteFrame(const std::string& device, const AnalogSystem::FrameRecord& record, const float* values,
                  int valueCount, double originMs);

  long long RowCount() const { return rows; }

  // Writes a header of the fixed columns if no device came, flushes and
  // closes. False, with the reason in `error`, when something could not be
  // written.
  bool Close(std::string& error);

 private:
  void WriteHeader(const std::vector<std::string>& channelNames);

  std::FILE* file = nullptr;
  std::string path;
  bool headerWritten = false;
  std::vector<std::string> headerChannels;
  long long rows = 0;
};

}  // namespace handcast::desk
