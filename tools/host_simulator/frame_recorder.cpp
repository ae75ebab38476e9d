/*
 * Writes frames as CSV rows to a C file handle that is null before Open and after Close; while it
 * is null, adding devices and writing frames do nothing. The first AddDevice writes the header, so
 * it must come before the first WriteFrame.
 */
#include "tools/host_simulator/frame_recorder.h"

#include <cerrno>
#include <cstring>

namespace handcast::desk {

namespace {

// A CSV field: quoted when it holds a separator, a quote or a line break.
void WriteField(std::FILE* file, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    std::fputs(text.c_str(), file);
    return;
  }
  std::fputc('"', file);
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') std::fputc('"', file);
    std::fputc(c, file);
  }
  std::fputc('"', file);
}

}  // namespace

FrameRecorder::~FrameRecorder() {
  // Closes without reporting errors; call Close to learn whether the file is complete.
  if (file != nullptr) std::fclose(file);
}

bool FrameRecorder::Open(const std::string& recordPath, std::string& error) {
  file = std::fopen(recordPath.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write the recording " + recordPath + ": " + std::strerror(errno);
    return false;
  }
  path = recordPath;
  return true;
}

bool FrameRecorder::AddDevice(const std::vector<std::string>& channelNames) {
  if (file == nullptr) return true;
  if (!headerWritten) {
    WriteHeader(channelNames);
    return true;
  }
  return channelNames == headerChannels;
}

void FrameRecorder::WriteHeader(const std::vector<std::string>& channelNames) {
  std::fputs("device,frame id,host time ms", file);
  for (const std::string& name : channelNames) {
    std::fputc(',', file);
    WriteField(file, name);
  }
  std::fputc('\n', file);
  headerChannels = channelNames;
  headerWritten = true;
}

void FrameRecorder::WriteFrame(const std::string& device, const AnalogSystem::FrameRecord& record, const float* values,
                               int valueCount, double originMs) {
  if (file == nullptr) return;
  WriteField(file, device);
  // Times count from the origin: a host time of 5250.5 with origin 5000 is written as 250.500.
  std::fprintf(file, ",%d,%.3f", record.frameId, record.hostTimeMs - originMs);
  for (int i = 0; i < valueCount; ++i) std::fprintf(file, ",%.9g", static_cast<double>(values[i]));
  std::fputc('\n', file);
  ++rows;
}

bool FrameRecorder::Close(std::string& error) {
  if (file == nullptr) return true;
  if (!headerWritten) WriteHeader({});
  // The error flag stays set after any earlier failed write, so one test here covers all rows. It
  // must be read before fclose, which ends the handle's life and can itself fail while flushing.
  const bool failed = std::ferror(file) != 0;
  const bool closeFailed = std::fclose(file) != 0;
  file = nullptr;
  if (failed || closeFailed) {
    error = "the recording " + path + " could not be written completely";
    return false;
  }
  return true;
}

}  // namespace handcast::desk
