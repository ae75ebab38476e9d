// AnalogFrame<T>: values owned and zeroed, numbering fields, copies.
#include "host/analog_frame.h"

#include <gtest/gtest.h>

#include <memory>

namespace AnalogSystem {
namespace {

TEST(AnalogFrame, NewFrameHoldsZeroedValuesOfItsType) {
  AnalogFrame<float> frame(60);
  EXPECT_EQ(frame.ChannelCount(), 60);
  EXPECT_EQ(frame.ValueByteSize(), 4);
  EXPECT_EQ(frame.RawValues(), frame.Values());
  for (int i = 0; i < 60; ++i) EXPECT_EQ(frame.Values()[i], 0.0f);

  AnalogFrame<double> wide(2);
  EXPECT_EQ(wide.ValueByteSize(), 8);
  // A negative channel count must come out as zero channels, not as a huge size when the storage
  // is allocated.
  AnalogFrame<float> empty(-3);
  EXPECT_EQ(empty.ChannelCount(), 0);
}

TEST(AnalogFrame, CloneCopiesFieldsAndValuesIntoItsOwnStorage) {
  AnalogFrame<float> frame(3);
  frame.SetID(17);
  frame.SetDeviceID(2);
  frame.SetTimestamp(1.5);
  frame.SetFlag(4);
  frame.Values()[2] = 0.25f;

  std::unique_ptr<AnalogFrameBase> copy(frame.Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ID(), 17);
  EXPECT_EQ(copy->DeviceID(), 2);
  EXPECT_EQ(copy->Timestamp(), 1.5);
  EXPECT_EQ(copy->Flag(), 4);
  ASSERT_EQ(copy->ChannelCount(), 3);
  // RawValues() carries no type, so this cast holds only because the cloned frame was an
  // AnalogFrame<float>.
  const float* values = static_cast<const float*>(copy->RawValues());
  EXPECT_NE(values, frame.Values());
  EXPECT_EQ(values[2], 0.25f);
  // Changing the source after the clone proves that the copy owns its values: a shared buffer
  // would now read 1 at index 2 instead of 0.25.
  frame.Values()[2] = 1;
  EXPECT_EQ(values[2], 0.25f);
}

}  // namespace
}  // namespace AnalogSystem
