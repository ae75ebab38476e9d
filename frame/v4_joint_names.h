// Which joint slot of the frame model a joint of Rokoko Studio's JSON v4
// layout fills.
//
// In v4 a performer ("newton") lists its joints as an array of named objects.
// Hands are "LeftHand"/"RightHand"; finger joints are
// "<Side>Finger<n><Segment>" with n = 1 thumb, 2 index, 3 middle, 4 ring,
// 5 little and segments "Metacarpal", "Proximal", "Medial", "Distal", "Tip"
// (the thumb has no "Medial"). The v3 slots name a thumb's three joints
// proximal, medial and distal, so the thumb's Metacarpal, Proximal and Distal
// fill them; for the other fingers the Metacarpal has no v3 slot (the
// proximal joint is taken relative to the hand) and is not used. Any other
// name that equals a slot's key with its first letter in upper case ("Hip",
// "LeftUpperArm") fills that slot. Body joint names and order are not
// published, so joints are matched by name only and unknown names are
// ignored.
//
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string_view>

// The slot a v4 joint named `name` fills, or none when the name fills no
// slot. Names match case-sensitively.
std::optional<int> V4JointSlot(std::string_view name);
