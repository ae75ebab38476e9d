// The finger local-rotation conversion: which slot feeds which entry, the raw
// fill, the worked examples of the conversion, a comparison with an
// independent double-precision computation for random hands, the thresholds,
// the failure paths and their log lines, and the publication check.
#include "pose/finger_rotation.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A turn of 90 degrees has sin 45 and cos 45 as the two non-zero parts of its unit quaternion, so
// {0, kH, 0, kH} is 90 degrees about y in the x, y, z, w order of JointRotation.
constexpr float kH = 0.70710677f;  // sqrt(1/2)
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compared in full with what the log sink receives, so a change of wording in the conversion has
// to be made here too.
const char* const kLeftMissing = "[Handcast] Left reference joint not available, using identity rotation";
const char* const kRightMissing = "[Handcast] Right reference joint not available, using identity rotation";

// Marking the slot present is part of the setup: a slot left at its default counts as missing. The
// difference shows for the hand joint, where a missing one is logged and a present identity is
// not.
void SetRotation(ActorBody& body, int slot, JointRotation rotation) {
  JointSlot& s = body[static_cast<std::size_t>(slot)];
  s.present = true;
  s.transform.rotation = rotation;
}

// Entry `entry` of hand `side` (3 * finger + segment).
void SetFinger(ActorBody& body, std::int32_t side, int entry, JointRotation rotation) {
  // Entry 7, for example, is finger 2 (middle), segment 1 (medial), on the given side.
  SetRotation(body, FingerEntrySlot(side, entry), rotation);
}

// What the hub's per-frame update does before it validates a hand.
struct Hand {
  // The converted entries and the lines logged on the way, in the order the sink received them, so
  // that one call can be checked for both.
  std::vector<FingerJointRotation> entries;
  std::vector<std::string> log;
};

// Raw copy first, then conversion, on a fresh list. The indices are numbered in between, so a test
// can see whether the conversion disturbs them.
Hand ConvertHand(const ActorBody& body, std::int32_t side) {
  Hand hand;
  hand.entries.assign(kFingerJointCount, FingerJointRotation{});
  CopyRawFingerRotations(body, side, hand.entries);
  for (int k = 0; k < kFingerJointCount; ++k) hand.entries[static_cast<std::size_t>(k)].index = k;
  // The sink appends to the local result by reference, so the log is complete when the conversion
  // returns.
  ConvertHandToLocalRotations(hand.entries, body, side, [&hand](const std::string& line) { hand.log.push_back(line); });
  return hand;
}

// With a tolerance of 0 this demands equal values, though -0 still equals 0. A NaN in the entry
// fails at whatever tolerance.
void ExpectEntry(const FingerJointRotation& entry, JointRotation expected, float tolerance) {
  EXPECT_NEAR(entry.x, expected.x, tolerance);
  EXPECT_NEAR(entry.y, expected.y, tolerance);
  EXPECT_NEAR(entry.z, expected.z, tolerance);
  EXPECT_NEAR(entry.w, expected.w, tolerance);
}

// Exact on purpose: a missing medial or distal joint must give the identity itself, without
// rounding noise. Negative zeros from the right-hand mapping still pass, because -0.0f == 0.0f.
void ExpectIdentity(const FingerJointRotation& entry) {
  EXPECT_EQ(entry.x, 0.0f);
  EXPECT_EQ(entry.y, 0.0f);
  EXPECT_EQ(entry.z, 0.0f);
  EXPECT_EQ(entry.w, 1.0f);
}

// The index belongs to the caller; the conversion may write x, y, z and w but must leave it as
// ConvertHand numbered it.
void ExpectIndicesUntouched(const Hand& hand) {
  for (int k = 0; k < kFingerJointCount; ++k) {
    EXPECT_EQ(hand.entries[static_cast<std::size_t>(k)].index, k);
  }
}

// Ties the slot arithmetic to the joint names, so a reordering of either shows up here and not as
// a wrong finger in a later test.
TEST(FingerRotation, EntriesReadTheProximalMedialDistalSlotsOfTheirSide) {
  const char* const fingers[] = {"Thumb", "Index", "Middle", "Ring", "Little"};
  const char* const segments[] = {"Proximal", "Medial", "Distal"};
  struct Case {
    std::int32_t side;
    const char* prefix;
    int hand;
  };
  // The sides 0 and 7 pin down the fallback: they resolve to the right hand, not to an error.
  const Case cases[] = {{kHandSideLeft, "left", kLeftHandSlot},
                        {kHandSideRight, "right", kRightHandSlot},
                        {0, "right", kRightHandSlot},
                        {7, "right", kRightHandSlot}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    EXPECT_EQ(HandSlot(c.side), c.hand);
    for (int e = 0; e < kFingerJointCount; ++e) {
      // Entry 7 on the left gives 7 / 3 = 2 and 7 % 3 = 1, hence "leftMiddleMedial".
      const std::string key = std::string(c.prefix) + fingers[e / 3] + segments[e % 3];
      SCOPED_TRACE(key);
      EXPECT_EQ(kJointNames[static_cast<std::size_t>(FingerEntrySlot(c.side, e))], key);
    }
  }
}

// The first and last entries of the left hand are set, along with decoys that must not leak in: a
// fingertip, a finger of the other hand and the hand joint itself.
TEST(FingerRotation, RawCopyTakesPresentSlotsOfTheSideOnly) {
  ActorBody body;
  SetFinger(body, kHandSideLeft, 0, {0.1f, 0.2f, 0.3f, 0.4f});
  SetFinger(body, kHandSideLeft, 14, {0.5f, 0.6f, 0.7f, 0.8f});
  // Tips have slots in the body but no entry in the list.
  SetRotation(body, FingerSlot(kFingerSideLeft, 1, kTipSegment), {1, 0, 0, 0});
  SetFinger(body, kHandSideRight, 3, {0, 1, 0, 0});
  SetRotation(body, kLeftHandSlot, {0, 0, 1, 0});

  std::vector<FingerJointRotation> list(kFingerJointCount);
  // Numbering from 40 makes an index overwritten with the entry's position visible.
  for (int k = 0; k < kFingerJointCount; ++k) list[static_cast<std::size_t>(k)].index = 40 + k;
  CopyRawFingerRotations(body, kHandSideLeft, list);
  for (int k = 0; k < kFingerJointCount; ++k) {
    SCOPED_TRACE(k);
    const FingerJointRotation& e = list[static_cast<std::size_t>(k)];
    EXPECT_EQ(e.index, 40 + k);
    if (k == 0) {
      ExpectEntry(e, {0.1f, 0.2f, 0.3f, 0.4f}, 0);
    } else if (k == 14) {
      ExpectEntry(e, {0.5f, 0.6f, 0.7f, 0.8f}, 0);
    } else {
      ExpectEntry(e, {0, 0, 0, 0}, 0);
    }
  }

  std::vector<FingerJointRotation> right(kFingerJointCount);
  CopyRawFingerRotations(body, kHandSideRight, right);
  ExpectEntry(right[3], {0, 1, 0, 0}, 0);
  ExpectEntry(right[0], {0, 0, 0, 0}, 0);

  // Entry 14 is present in the body but lies beyond this list of two, so the copy has to stop at
  // the end of the list.
  std::vector<FingerJointRotation> shortList(2);
  CopyRawFingerRotations(body, kHandSideLeft, shortList);
  ExpectEntry(shortList[0], {0.1f, 0.2f, 0.3f, 0.4f}, 0);
}

// The conversion is exact here: products of zeros and ones do not round, so a tolerance of 0 is
// fair for both hands.
TEST(FingerRotation, IdentityHandGivesIdentityEntries) {
  for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
    SCOPED_TRACE(side);
    ActorBody body;
    SetRotation(body, HandSlot(side), {0, 0, 0, 1});
    for (int e = 0; e < kFingerJointCount; ++e) SetFinger(body, side, e, {0, 0, 0, 1});
    const Hand hand = ConvertHand(body, side);
    EXPECT_TRUE(hand.log.empty());
    ExpectIndicesUntouched(hand);
    for (const FingerJointRotation& e : hand.entries) ExpectEntry(e, {0, 0, 0, 1}, 0);
  }
}

// One finger set up against a hand; the expected values are the worked
// examples of the conversion's definition. A segment without an expectation
// is not checked.
TEST(FingerRotation, WorkedExamples) {
  using Want = std::optional<JointRotation>;
  // (1, 2, 3, 4) divided by sqrt(30). All four parts differ, so a swapped axis or a wrong sign
  // cannot hide.
  const JointRotation q{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};  // unit
  const JointRotation h{-0.5f, 0.5f, 0.5f, 0.5f};
  const JointRotation aboutY{0, kH, 0, kH};
  const JointRotation aboutX{kH, 0, 0, kH};
  const JointRotation identity{};
  // Each row sets the hand and the three joints of one finger, from proximal to distal. An empty
  // Want marks a segment whose value is not checked.
  struct Case {
    const char* label;
    std::int32_t side;
    JointRotation hand;
    int finger;
    std::array<JointRotation, 3> joints;
    std::array<Want, 3> expected;
  };
  // Each joint is taken relative to the one before it, then its axes are mapped. Three equal turns
  // about y under an identity hand give one 90 degree entry followed by two identities. Turns of
  // 90, 180 and 270 degrees give 90 degrees three times: the last joint's w is -kH, yet its entry
  // is again (kH, 0, 0, kH). A turn about y lands in x, negated on the right hand; a turn about x
  // lands in z with the same sign on both hands.
  const Case cases[] = {
      {"hand equals proximal", kHandSideLeft, q, 2, {q, aboutX, aboutX}, {identity, Want(), identity}},
      {"hand equals proximal, right", kHandSideRight, q, 4, {q, aboutX, aboutX}, {identity, Want(), identity}},
      {"proximal 90 about y, left",
       kHandSideLeft,
       identity,
       1,
       {aboutY, aboutY, aboutY},
       {JointRotation{kH, 0, 0, kH}, identity, identity}},
      {"proximal 90 about y, right",
       kHandSideRight,
       identity,
       1,
       {aboutY, aboutY, aboutY},
       {JointRotation{-kH, 0, 0, kH}, identity, identity}},
      {"proximal 90 about x, left",
       kHandSideLeft,
       identity,
       0,
       {aboutX, aboutX, aboutX},
       {JointRotation{0, 0, kH, kH}, identity, identity}},
      {"proximal 90 about x, right",
       kHandSideRight,
       identity,
       0,
       {aboutX, aboutX, aboutX},
       {JointRotation{0, 0, kH, kH}, identity, identity}},
      {"medial equal to proximal, left", kHandSideLeft, h, 3, {aboutX, q, q}, {Want(), Want(), identity}},
      {"medial equal to proximal, right", kHandSideRight, h, 1, {q, q, aboutY}, {Want(), identity, Want()}},
      {"each segment 90 further about y",
       kHandSideLeft,
       identity,
       1,
       {aboutY, JointRotation{0, 1, 0, 0}, JointRotation{0, kH, 0, -kH}},
       {JointRotation{kH, 0, 0, kH}, JointRotation{kH, 0, 0, kH}, JointRotation{kH, 0, 0, kH}}},
      {"NaN proximal is identity and counts as identity for the medial",
       kHandSideLeft,
       identity,
       2,
       {JointRotation{kNaN, 0, 0, 0}, aboutY, aboutY},
       {identity, JointRotation{kH, 0, 0, kH}, identity}},
      {"zero proximal likewise",
       kHandSideRight,
       identity,
       2,
       {JointRotation{0, 0, 0, 0}, aboutX, aboutX},
       {identity, JointRotation{0, 0, kH, kH}, identity}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ActorBody body;
    SetRotation(body, HandSlot(c.side), c.hand);
    for (int g = 0; g < 3; ++g) SetFinger(body, c.side, 3 * c.finger + g, c.joints[g]);
    const Hand hand = ConvertHand(body, c.side);
    EXPECT_TRUE(hand.log.empty());
    // The other fingers are checked too, but not their proximal entries: those hold the inverse of
    // the hand, which differs from row to row and has a test of its own.
    for (int e = 0; e < kFingerJointCount; ++e) {
      SCOPED_TRACE(e);
      const FingerJointRotation& entry = hand.entries[static_cast<std::size_t>(e)];
      if (e / 3 == c.finger) {
        if (const Want& want = c.expected[e % 3]) ExpectEntry(entry, *want, 1e-6f);
      } else if (e % 3 != 0) {
        // Fingers without slots: medial and distal are the identity.
        ExpectIdentity(entry);
      }
    }
  }
}

// The right hand's x and y come from negated y and z, so a turn purely about x leaves -0 in both.
// Comparisons cannot tell -0 from 0, hence signbit; writing the mapping as a subtraction from zero
// would give +0 and fail here.
TEST(FingerRotation, RightHandMappingNegatesTheZeros) {
  ActorBody body;
  SetRotation(body, kRightHandSlot, {0, 0, 0, 1});
  SetFinger(body, kHandSideRight, 0, {kH, 0, 0, kH});
  const Hand hand = ConvertHand(body, kHandSideRight);
  EXPECT_TRUE(std::signbit(hand.entries[0].x));
  EXPECT_TRUE(std::signbit(hand.entries[0].y));
}

// A missing proximal joint counts as the identity, so its entry is the inverse of the hand alone.
// Medial and distal then compare identity with identity.
TEST(FingerRotation, FingersWithoutSlotsAreRelativeToTheHandOnly) {
  const JointRotation h{0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f};
  for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
    SCOPED_TRACE(side);
    ActorBody body;
    SetRotation(body, HandSlot(side), h);
    const Hand hand = ConvertHand(body, side);
    EXPECT_TRUE(hand.log.empty());
    // H^-1 = (-x, -y, -z, w) for a unit H, then mapped.
    const float sign = side == kHandSideLeft ? 1.0f : -1.0f;
    // For the left hand this is about (-0.365, -0.548, -0.183, 0.730); the right hand flips the
    // first two signs.
    const JointRotation mappedInverse{-sign * h.y, -sign * h.z, -h.x, h.w};
    for (int e = 0; e < kFingerJointCount; ++e) {
      SCOPED_TRACE(e);
      if (e % 3 == 0) {
        ExpectEntry(hand.entries[static_cast<std::size_t>(e)], mappedInverse, 1e-6f);
      } else {
        ExpectIdentity(hand.entries[static_cast<std::size_t>(e)]);
      }
    }
  }
}

// The hand joint is looked up anew for each finger, which is why one missing joint gives five
// equal lines, even for fingers that have no slots.
TEST(FingerRotation, MissingHandJointIsIdentityAndLoggedOncePerFinger) {
  const JointRotation aboutY{0, kH, 0, kH};
  struct Case {
    std::int32_t side;
    const char* line;
  };
  const Case cases[] = {{kHandSideLeft, kLeftMissing}, {kHandSideRight, kRightMissing}, {0, kRightMissing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    ActorBody body;
    // The other hand's joint must not stand in for the missing one.
    SetRotation(body, c.side == kHandSideLeft ? kRightHandSlot : kLeftHandSlot, {1, 0, 0, 0});
    // Entry 6 is the middle finger's proximal joint. With the identity standing in for the hand,
    // the entry is the joint's own rotation, mapped.
    SetFinger(body, c.side, 6, aboutY);
    const Hand hand = ConvertHand(body, c.side);
    EXPECT_EQ(hand.log, std::vector<std::string>(5, c.line));
    const float x = c.side == kHandSideLeft ? kH : -kH;
    ExpectEntry(hand.entries[6], {x, 0, 0, kH}, 1e-6f);
    ExpectIdentity(hand.entries[0]);

    // An empty sink must be accepted without being called. This list had no raw copy either, so
    // the right result shows that the conversion reads the joints from the body, not from the
    // list.
    std::vector<FingerJointRotation> silent(kFingerJointCount);
    ConvertHandToLocalRotations(silent, body, c.side, LogSink());
    ExpectEntry(silent[6], {x, 0, 0, kH}, 1e-6f);
  }
}

// Each side depends on its own hand joint: the same body is quiet for the right hand and logs five
// lines for the left.
TEST(FingerRotation, PresentHandOfOneSideDoesNotLogForIt) {
  ActorBody body;
  SetRotation(body, kRightHandSlot, {0, 0, 0, 1});
  EXPECT_TRUE(ConvertHand(body, kHandSideRight).log.empty());
  EXPECT_EQ(ConvertHand(body, kHandSideLeft).log.size(), 5u);
}

// A sink that fails part-way: the fingers converted before the failure keep
// their new values, the rest their raw ones, and the failure is reported.
TEST(FingerRotation, FailureDuringConversionKeepsConvertedAndRawEntries) {
  // All joints are the same turn about y, so raw and converted entries are easy to tell apart: raw
  // is (0, kH, 0, kH), a converted proximal is (kH, 0, 0, kH), and the other two segments become
  // the identity.
  const JointRotation aboutY{0, kH, 0, kH};
  ActorBody body;
  for (int e = 0; e < kFingerJointCount; ++e) SetFinger(body, kHandSideLeft, e, aboutY);
  std::vector<FingerJointRotation> list(kFingerJointCount);
  CopyRawFingerRotations(body, kHandSideLeft, list);
  std::vector<std::string> lines;
  const LogSink failOnThird = [&lines](const std::string& line) {
    lines.push_back(line);
    // The line is stored before the throw, so the third call is still counted. The fourth line is
    // the error report, sent through the same sink.
    if (lines.size() == 3) throw std::runtime_error("host log failed");
  };
  ConvertHandToLocalRotations(list, body, kHandSideLeft, failOnThird);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], kLeftMissing);
  EXPECT_EQ(lines[3], "[Handcast] Error in true local rotation conversion");
  for (int e = 0; e < kFingerJointCount; ++e) {
    SCOPED_TRACE(e);
    const FingerJointRotation& entry = list[static_cast<std::size_t>(e)];
    // The third line belongs to finger 2, whose first entry is 2 * 3 = 6. The hand is looked up
    // and logged before a finger's entries are written, so that finger stays raw as a whole.
    if (e >= 6) {
      ExpectEntry(entry, aboutY, 0);
    } else if (e % 3 == 0) {
      ExpectEntry(entry, {kH, 0, 0, kH}, 1e-6f);
    } else {
      ExpectIdentity(entry);
    }
  }

  // A sink that fails every time cannot make the conversion throw.
  const LogSink alwaysFails = [](const std::string&) { throw std::runtime_error("down"); };
  // Here the error report throws as well, so that failure has to be swallowed too. The list is
  // already partly converted, and its values are not checked.
  EXPECT_NO_THROW(ConvertHandToLocalRotations(list, body, kHandSideLeft, alwaysFails));
}

TEST(FingerRotation, ChainsPointIntoTheBody) {
  ActorBody body;
  for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
    SCOPED_TRACE(side);
    // Starting with nine chains shows that the call sets the size to five and does not append. The
    // chains hold pointers into the body, so they are valid only while it lives.
    std::vector<FingerChain> chains(9);
    ASSERT_TRUE(GetFingerJointChains(body, side, chains));
    ASSERT_EQ(chains.size(), 5u);
    for (int f = 0; f < kFingerCount; ++f) {
      for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(chains[static_cast<std::size_t>(f)][static_cast<std::size_t>(g)],
                  &body[static_cast<std::size_t>(FingerEntrySlot(side, 3 * f + g))]);
      }
    }
  }
}

TEST(FingerRotation, IncompleteChainOrOutOfRangeEntriesAreLeftAlone) {
  ActorBody body;
  // Only the little finger's proximal slot is present, yet its chain counts as complete: a chain
  // needs three pointers, not three present joints.
  SetFinger(body, kHandSideLeft, 12, {0, kH, 0, kH});
  std::vector<FingerChain> chains;
  ASSERT_TRUE(GetFingerJointChains(body, kHandSideLeft, chains));
  // The index of 5 and the nines are values no conversion produces, so an entry that was touched
  // stands out.
  const FingerJointRotation marker{5, 9, 9, 9, 9};

  struct Case {
    const char* label;
    FingerChain chain;
    std::size_t first;
    std::size_t entries;
    bool converts;
  };
  FingerChain incomplete = chains[4];
  incomplete[2] = nullptr;
  // A finger is converted when all three pointers are set and first + 2 is a valid position: 12 +
  // 2 = 14 fits a list of 15 but not one of 14. Otherwise the whole finger is skipped, including
  // the entries that would have fitted.
  const Case cases[] = {
      {"complete, last finger", chains[4], 12, 15, true},
      {"first + 2 is the entry count", chains[4], 13, 15, false},
      {"list too short", chains[4], 12, 14, false},
      {"incomplete chain", incomplete, 12, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<FingerJointRotation> list(c.entries, marker);
    ConvertFingerChain(c.chain, list, c.first, body, kHandSideLeft, LogSink());
    if (c.converts) {
      ExpectEntry(list[12], {kH, 0, 0, kH}, 1e-6f);
      EXPECT_EQ(list[12].index, 5);
    } else {
      for (const FingerJointRotation& e : list) ExpectEntry(e, {9, 9, 9, 9}, 0);
    }
  }
}

// The inverse compares the squared norm with 0.0001; normalisation compares
// the norm itself.
TEST(FingerRotation, InverseThresholdAppliesToTheSquaredNorm) {
  // A hand of length 0.005 lies between the two rules: its norm is above 0.0001 but its square is
  // not, so comparing the norm by mistake would invert it and fail the first row.
  struct Case {
    float handX;
    JointRotation expected;  // left proximal entry for an identity proximal joint
  };
  // For 0.011 the inverse has x = -0.011 / 0.000121, about -91. The mapping moves it to z, and
  // normalising brings it to -1.
  const Case cases[] = {
      {0.005f, {0, 0, 0, 1}},   // squared norm 2.5e-5: not invertible
      {0.011f, {0, 0, -1, 0}},  // squared norm 1.21e-4: inverted, then normalised
      {kNaN, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handX);
    ActorBody body;
    SetRotation(body, kLeftHandSlot, {c.handX, 0, 0, 0});
    SetFinger(body, kHandSideLeft, 0, {0, 0, 0, 1});
    const Hand hand = ConvertHand(body, kHandSideLeft);
    ExpectEntry(hand.entries[0], c.expected, 1e-6f);
  }
}

TEST(FingerRotation, NormalizeRotation) {
  struct Case {
    JointRotation in;
    JointRotation out;
  };
  // (3, 0, 4, 0) has norm 5 and becomes (0.6, 0, 0.8, 0). Signs are kept. A norm of 0.005 is still
  // scaled up to 1, while 0.00005, zero and NaN give the identity.
  const Case cases[] = {
      {{0, 0, 0, 1}, {0, 0, 0, 1}},   {{0, 0, 0, 2}, {0, 0, 0, 1}},      {{3, 0, 4, 0}, {0.6f, 0, 0.8f, 0}},
      {{0, -2, 0, 0}, {0, -1, 0, 0}}, {{0.005f, 0, 0, 0}, {1, 0, 0, 0}}, {{0.00005f, 0, 0, 0}, {0, 0, 0, 1}},
      {{0, 0, 0, 0}, {0, 0, 0, 1}},   {{kNaN, 1, 0, 0}, {0, 0, 0, 1}},   {{0, 0, kNaN, kNaN}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.x << " " << c.in.y << " " << c.in.z << " " << c.in.w);
    FingerJointRotation entry{11, c.in.x, c.in.y, c.in.z, c.in.w};
    NormalizeRotation(entry);
    EXPECT_EQ(entry.index, 11);
    ExpectEntry(entry, c.out, 1e-7f);
  }
}

TEST(FingerRotation, IsValidRotation) {
  // The scalar part comes first here, unlike in JointRotation and FingerJointRotation, where w is
  // last.
  struct Case {
    float w, x, y, z;
    bool valid;
  };
  // The rows place the upper limit between 1.09 and 1.1 and the lower one between 0.85 and 0.91.
  // NaN and infinity are refused in whichever part they are tried.
  const Case cases[] = {
      {1, 0, 0, 0, true},
      {1.05f, 0, 0, 0, true},
      {0.95f, 0, 0, 0, true},
      {0, 0, 0, -1, true},
      {0.5f, 0.5f, 0.5f, 0.5f, true},
      {1.09f, 0, 0, 0, true},
      {0.91f, 0, 0, 0, true},
      {1.1f, 0, 0, 0, false},
      {1.2f, 0, 0, 0, false},
      {0.85f, 0, 0, 0, false},
      {0, 0, 0, 0, false},
      {kNaN, 0, 0, 0, false},
      {1, kNaN, 0, 0, false},
      {1, 0, 0, kNaN, false},
      {kInf, 0, 0, 0, false},
      {1, 0, -kInf, 0, false},
      {0, 0, 0, kInf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " " << c.x << " " << c.y << " " << c.z);
    EXPECT_EQ(IsValidRotation(c.w, c.x, c.y, c.z), c.valid);
  }
}

// --- Comparison with an independent computation -----------------------------

// Scalar-plus-vector form in double precision; for unit quaternions the
// inverse is the conjugate, and the result is normalised anyway.
struct Q64 {
  double w;
  double v[3];
};

Q64 Conjugate(const Q64& q) { return {q.w, {-q.v[0], -q.v[1], -q.v[2]}}; }

// The Hamilton product, in which order matters: x times y gives +z, y times x gives -z. The caller
// puts the inverted parent on the left.
Q64 Multiply(const Q64& a, const Q64& b) {
  const double dot = a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
  const double cross[3] = {a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
                           a.v[0] * b.v[1] - a.v[1] * b.v[0]};
  Q64 r{a.w * b.w - dot, {}};
  for (int i = 0; i < 3; ++i) r.v[i] = a.w * b.v[i] + b.w * a.v[i] + cross[i];
  return r;
}

Q64 ToQ64(const JointSlot& slot) {
  // A missing joint is the identity, both as a joint and as the parent of the next one.
  if (!slot.present) return {1, {0, 0, 0}};
  const JointRotation& r = slot.transform.rotation;
  return {r.w, {r.x, r.y, r.z}};
}

// The device's axes: left (y, z, x), right (-y, -z, x); w unchanged.
std::array<double, 4> ExpectedEntry(const Q64& parent, const Q64& joint, std::int32_t side) {
  const Q64 p = Multiply(Conjugate(parent), joint);
  // No sign is chosen for the quaternion as a whole. Since q and -q are the same rotation but are
  // compared part by part, a conversion that flipped the sign, say to keep w positive, would fail.
  const double sign = side == kHandSideLeft ? 1 : -1;
  std::array<double, 4> xyzw = {sign * p.v[1], sign * p.v[2], p.v[0], p.w};
  const double n = std::sqrt(xyzw[0] * xyzw[0] + xyzw[1] * xyzw[1] + xyzw[2] * xyzw[2] + xyzw[3] * xyzw[3]);
  for (double& c : xyzw) c /= n;
  return xyzw;
}

// Draws points in a cube and keeps those inside the unit ball, because scaling the corners down as
// well would favour their directions. Very short draws are dropped too, so the division stays well
// conditioned.
JointRotation RandomUnit(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  for (;;) {
    const double c[4] = {u(rng), u(rng), u(rng), u(rng)};
    const double n = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    if (n < 0.2 || n > 1) continue;
    return {static_cast<float>(c[0] / n), static_cast<float>(c[1] / n), static_cast<float>(c[2] / n),
            static_cast<float>(c[3] / n)};
  }
}

TEST(FingerRotation, MatchesIndependentComputationForRandomHands) {
  // A fixed seed makes a failing trial repeatable with the same standard library.
  std::mt19937 rng(20240611);
  std::bernoulli_distribution missing(0.1);
  for (int trial = 0; trial < 300; ++trial) {
    ActorBody body;
    // Every slot gets a rotation (tips and the other side included, which
    // must not matter); a few are left out and count as the identity.
    for (int slot = 0; slot < kJointSlotCount; ++slot) {
      if (!missing(rng)) SetRotation(body, slot, RandomUnit(rng));
    }
    for (std::int32_t side : {kHandSideLeft, kHandSideRight}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " side " << side);
      const Hand hand = ConvertHand(body, side);
      const bool handPresent = body[static_cast<std::size_t>(HandSlot(side))].present;
      // Only a missing hand is logged, once for each finger; missing finger joints pass in
      // silence.
      EXPECT_EQ(hand.log.size(), handPresent ? 0u : 5u);
      ExpectIndicesUntouched(hand);
      for (int f = 0; f < kFingerCount; ++f) {
        Q64 parent = ToQ64(body[static_cast<std::size_t>(HandSlot(side))]);
        for (int g = 0; g < 3; ++g) {
          const int e = 3 * f + g;
          const Q64 joint = ToQ64(body[static_cast<std::size_t>(FingerEntrySlot(side, e))]);
          const std::array<double, 4> want = ExpectedEntry(parent, joint, side);
          const FingerJointRotation& got = hand.entries[static_cast<std::size_t>(e)];
          SCOPED_TRACE(e);
          // The tolerance leaves room for single-precision rounding in the conversion against the
          // double-precision reference.
          EXPECT_NEAR(got.x, want[0], 1e-5);
          EXPECT_NEAR(got.y, want[1], 1e-5);
          EXPECT_NEAR(got.z, want[2], 1e-5);
          EXPECT_NEAR(got.w, want[3], 1e-5);
          EXPECT_TRUE(IsValidRotation(got.w, got.x, got.y, got.z));
          // The next segment is relative to this joint's rotation as it stands in the body, not to
          // the converted entry.
          parent = joint;
        }
      }
    }
  }
}

}  // namespace
