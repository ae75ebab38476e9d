// Frames of analog values: one sample of every channel of a device.
//
// AnalogFrameBase is the host's side (numbering, time stamp, flag, and where
// the values lie); AnalogFrame<T> owns the values. Frames are made by the
// device's AllocateFrame in the plug-in's module and destroyed through the
// virtual destructor, so the module that allocated the values frees them.
//
// Thread contract: a frame is a plain object; whoever holds it (the host's
// frame ring, or the writer between BeginFrameUpdate and EndFrameUpdate)
// serialises access.
#pragma once

#include <cstring>
#include <new>

#include "host/analogsystem_api.h"

namespace AnalogSystem {

// FIXED: host. The frame layout: AnalogFrameBase's slots and AnalogFrame<T>'s
// one T per channel are how Motive reads the frames a device writes.
class ANALOGSYSTEM_API AnalogFrameBase {
 public:
  // A frame of `channelCount` values (0 when negative); the derived class
  // provides the storage with SetValueStorage.
  explicit AnalogFrameBase(int channelCount);
  // Copies numbering, time stamp, flag and channel count; not the storage.
  AnalogFrameBase(const AnalogFrameBase& other);
  AnalogFrameBase& operator=(const AnalogFrameBase&) = delete;

  virtual ~AnalogFrameBase();
  // An owned copy of the frame and its values; null when memory ran out.
  virtual AnalogFrameBase* Clone() const = 0;
  virtual int ChannelCount() const;
  virtual void SetID(int id);
  virtual int ID() const;
  virtual void SetDeviceID(int id);
  virtual int DeviceID() const;
  virtual void SetTimestamp(double timestamp);
  virtual double Timestamp() const;
  virtual void SetFlag(int flag);
  virtual int Flag() const;

  // The values as raw memory, ChannelCount() of ValueByteSize() bytes each,
  // for the host, which reads frames without knowing their value type.
  const void* RawValues() const;
  int ValueByteSize() const;

 protected:
  // Where the derived class keeps its values, `count` of `byteSize` bytes;
  // `count` confirms (or, after a failed allocation, lowers to 0) the count
  // given at construction.
  void SetValueStorage(void* storage, int byteSize, int count);

 private:
  int channels;
  int id = 0;
  int deviceId = 0;
  double timestamp = 0;
  int flag = 0;
  void* values = nullptr;
  int valueByteSize = 0;
};

template <typename T>
class AnalogFrame : public AnalogFrameBase {
 public:
  // All values zero. When memory runs out the frame has no channels.
  explicit AnalogFrame(int channelCount)
      : AnalogFrameBase(channelCount), data(Allocate(AnalogFrameBase::ChannelCount())) {
    SetValueStorage(data, static_cast<int>(sizeof(T)), data != nullptr ? AnalogFrameBase::ChannelCount() : 0);
  }

  AnalogFrame(const AnalogFrame& other) : AnalogFrameBase(other), data(Allocate(other.ChannelCount())) {
    if (data != nullptr) std::memcpy(data, other.data, sizeof(T) * other.ChannelCount());
    SetValueStorage(data, static_cast<int>(sizeof(T)), data != nullptr ? other.ChannelCount() : 0);
  }
  AnalogFrame& operator=(const AnalogFrame&) = delete;

  ~AnalogFrame() override { delete[] data; }

  AnalogFrame* Clone() const override { return new (std::nothrow) AnalogFrame(*this); }

  // ChannelCount() values.
  T* Values() { return data; }
  const T* Values() const { return data; }

 private:
  static T* Allocate(int count) { return count > 0 ? new (std::nothrow) T[static_cast<unsigned>(count)]() : nullptr; }

  T* data;
};

}  // namespace AnalogSystem
