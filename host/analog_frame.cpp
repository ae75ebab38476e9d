/*
 * Keeps a frame's numbering, time stamp and flag as plain fields beside a borrowed pointer to its
 * values, which the derived class hands in through SetValueStorage and frees itself.
 */
#include "host/analog_frame.h"

namespace AnalogSystem {

AnalogFrameBase::AnalogFrameBase(int channelCount) : channels(channelCount > 0 ? channelCount : 0) {}

// The value pointer and byte size keep their null and zero defaults, so the copy never points into
// the other frame's storage; the derived constructor must call SetValueStorage afterwards.
AnalogFrameBase::AnalogFrameBase(const AnalogFrameBase& other)
    : channels(other.channels), id(other.id), deviceId(other.deviceId), timestamp(other.timestamp), flag(other.flag) {}

AnalogFrameBase::~AnalogFrameBase() = default;

int AnalogFrameBase::ChannelCount() const { return channels; }

void AnalogFrameBase::SetID(int newId) { id = newId; }

int AnalogFrameBase::ID() const { return id; }

void AnalogFrameBase::SetDeviceID(int newId) { deviceId = newId; }

int AnalogFrameBase::DeviceID() const { return deviceId; }

void AnalogFrameBase::SetTimestamp(double newTimestamp) { timestamp = newTimestamp; }

double AnalogFrameBase::Timestamp() const { return timestamp; }

void AnalogFrameBase::SetFlag(int newFlag) { flag = newFlag; }

int AnalogFrameBase::Flag() const { return flag; }

const void* AnalogFrameBase::RawValues() const { return values; }

int AnalogFrameBase::ValueByteSize() const { return valueByteSize; }

void AnalogFrameBase::SetValueStorage(void* storage, int byteSize, int count) {
  values = storage;
  valueByteSize = byteSize;
  channels = count > 0 ? count : 0;
}

}  // namespace AnalogSystem
