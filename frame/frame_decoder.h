// Decodes one live-stream JSON payload into a RokokoFrame: the decoder of
// record, on nlohmann json. The pipeline runs a faster one in front of it
// (frame/fast_frame_decoder.h) that gives the same results.
//
// A pure function of its input: no state, no locks, callable on any thread
// (in the plug-in, the receive thread). Failures are reported on the process's
// standard error stream; a caller that wants the same line elsewhere (the
// plug-in writes it to the host log too, where Motive shows it) asks for it
// with a FrameRefusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/rokoko_frame.h"

// Why the decoder refused a document: its standard-error line without the
// count of repeats, cut to kMaxRefusalLine bytes at a character boundary
// (the parser's text quotes what it last read, which may be long), and the
// cause its repeat limiter judges the line by, so that a caller can limit
// its own copy of the line the same way: one line per cause, however the
// quoted input or the positions vary.
struct FrameRefusal {
  static constexpr std::size_t kMaxRefusalLine = 300;
  std::string line;
  std::uint64_t cause = 0;
};

// Parses `text` as exactly one strict JSON document (no comments, nothing but
// whitespace after it) and appends its actors to `frame`, setting the
// timestamp; `frame` is expected in its default state and is not cleared.
//
// Performers come from the scene's "actors" (Rokoko Studio's JSON v3, joints
// in a "body" object keyed by slot name) and then from its "newtons" (JSON
// v4, joints in an array of named objects, see frame/v4_joint_names.h), each
// in array order; `hasNewtons` tells whether any came from the latter.
//
// Missing keys take their defaults and values of an ignored type are skipped;
// both still return true. Returns false, after one line on standard error,
// when parsing fails, when a value has a type that cannot be read, or when
// the document names more than kMaxActorsPerFrame actors and newtons
// together, or when it passes one of the limits of frame/document_limits.h
// (checked before anything is parsed). On false the frame
// may hold the timestamp and the actors before the failing one; the caller
// discards it.
//
// Every stored rotation is normalised in single precision, or set to the
// identity when its norm is 0.0001 or less. A component beyond the float range
// becomes infinite and leaves NaN in the stored rotation; consumers treat such
// a rotation as the identity.
//
// With `refusal`, a false result also leaves there the line it wrote (see
// FrameRefusal); a true one leaves `refusal` as it was.
bool DecodeFrame(std::string_view text, RokokoFrame& frame, FrameRefusal* refusal = nullptr);

// Applies the limits of frame/document_limits.h to `text`: true when it is
// within them; otherwise false after the decoder's fixed refusal line on
// standard error. DecodeFrame does this itself; a caller may do it earlier, to
// refuse a large payload before copying it.
bool CheckFrameDocumentLimits(std::string_view text, FrameRefusal* refusal = nullptr) noexcept;

// Writes the decoder's fixed refusal line for a document longer than
// kMaxDocumentBytes, for a caller that learns the length before it has the
// text (a compressed payload that declares it).
void ReportFrameDocumentTooLong(FrameRefusal* refusal = nullptr) noexcept;
