/*
 * Hands the line to the host as a C string, building an escaped copy only when it holds control
 * characters.
 */
#include "hub/host_log_line.h"

#include "hub/host_sdk.h"
#include "util/control_escape.h"

namespace handcast {

void WriteHostLogLine(AnalogSystem::IDeviceManager* host, const std::string& line) {
  if (host == nullptr) return;
  if (HasControlCharacters(line)) {
    host->LogMessage(EscapeControlCharacters(line).c_str(), 0);
  } else {
    host->LogMessage(line.c_str(), 0);
  }
}

}  // namespace handcast
