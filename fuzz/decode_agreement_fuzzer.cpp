// Holds the fast decoder to the decoder of record: every input goes to
// DecodeFrame (nlohmann json) and to FastFrameDecoder, whose fast path alone
// may decline but, when it accepts, must give DecodeFrame's result and its
// frame bit for bit (every actor, name, slot flag, position, rotation and the
// timestamp; NaN by its bits); when it declines it must leave the frame
// untouched. Decode, the fast path with its fallback as the pipeline runs it,
// must match DecodeFrame in every case, failures and the frame they leave
// included. One decoder object serves every input, as one serves every
// datagram in the plug-in, so that nothing may leak from one into the next.
//
// Decode reads a large document with its long numbers shortened
// (frame/long_numbers.h), both decoders reading the same shortened text; so
// its reference is DecodeFrame on that text. The shortening itself is held
// to what it promises on every input, small ones included: the shortened
// text is a document exactly when the original is, and the two decoders
// agree on it bit for bit as on any other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/fast_frame_decoder.h"
#include "frame/frame_decoder.h"
#include "frame/long_numbers.h"
#include "tests/frame_difference.h"

namespace {

[[noreturn]] void Disagree(const char* what, const std::string& where) {
  std::printf("decoders disagree: %s%s%s\n", what, where.empty() ? "" : ": ", where.c_str());
  std::fflush(stdout);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FastFrameDecoder decoder;
  // As the pipeline holds it: the text, then the padding, in one buffer.
  std::string buffer(reinterpret_cast<const char*>(data), size);
  buffer.append(kFrameTextPadding, ' ');
  const std::string_view text(buffer.data(), size);

  RokokoFrame reference;
  const bool referenceOk = DecodeFrame(text, reference);

  RokokoFrame fast;
  if (decoder.DecodeFast(text, fast)) {
    if (!referenceOk) Disagree("the fast path accepted what DecodeFrame refuses", "");
    const std::string difference = handcast::testing::FrameDifference(fast, reference);
    if (!difference.empty()) Disagree("different frames", difference);
  } else {
    const std::string difference = handcast::testing::FrameDifference(fast, RokokoFrame{});
    if (!difference.empty()) Disagree("the fast path declined but changed the frame", difference);
  }

  std::string readableBuffer(decoder.ReadableText(text));
  const std::size_t readableSize = readableBuffer.size();
  readableBuffer.append(kFrameTextPadding, ' ');
  const std::string_view readable(readableBuffer.data(), readableSize);
  RokokoFrame readableReference;
  const bool readableOk = DecodeFrame(readable, readableReference);
  RokokoFrame combined;
  if (decoder.Decode(text, combined) != readableOk) Disagree("Decode and DecodeFrame return differently", "");
  const std::string difference = handcast::testing::FrameDifference(combined, readableReference);
  if (!difference.empty()) Disagree("Decode leaves another frame than DecodeFrame", difference);

  std::string shortenedBuffer = buffer;
  ShortenLongNumbers(shortenedBuffer.data(), size);
  const std::string_view shortened(shortenedBuffer.data(), size);
  RokokoFrame shortenedReference;
  if (DecodeFrame(shortened, shortenedReference) != referenceOk) {
    Disagree("shortening the long numbers changed whether the text is a document", "");
  }
  RokokoFrame shortenedFast;
  if (decoder.DecodeFast(shortened, shortenedFast)) {
    const std::string shortenedDifference = handcast::testing::FrameDifference(shortenedFast, shortenedReference);
    if (!shortenedDifference.empty()) Disagree("different frames of the shortened text", shortenedDifference);
  }
  return 0;
}
