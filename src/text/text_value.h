// Text values: 8-bit byte strings of at most 32767 bytes, and the few operations on them.
//
// Positions count from 1. Counts below 0 and start positions below 1 fail with code 5, as
// does joining texts to 32768 bytes or more. Nothing here converts character sets: upper-casing
// touches only a to z and trimming removes only the space 0x20.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarven {

inline constexpr std::size_t kMaxTextLength = 32767;

// The first / last `count` bytes of `text` (all of it when count is at or above its length).
std::string leftText(std::string_view text, long count);
std::string rightText(std::string_view text, long count);

// At most `count` bytes from position `start`; "" when start lies beyond the end.
std::string midText(std::string_view text, long start, long count);

// Position of the first `pattern` at or after `start` in `text`, or 0.
long findText(std::string_view text, std::string_view pattern, long start = 1);

// The parts joined; fails with code 5 when the result would exceed the text limit.
std::string joinText(std::initializer_list<std::string_view> parts);
// The same joined text appended to `to`, whose storage is reused (`to` is unchanged on failure).
void appendJoined(std::string& to, std::initializer_list<std::string_view> parts);

// The start of `text` that fits in a text value beside `besides` bytes of other text: all of
// it when it fits, else as much as there is room for (nothing when there is none). Texts that
// come from outside (a subject, a sender, a log entry) are cut this way where a line built
// from them must not fail.
std::string_view cutToFit(std::string_view text, std::size_t besides);

std::string upperCase(std::string_view text);
void makeUpperCase(std::string& text);  // the same, in place
// Whether upperCase(text) == upper, without making the upper-cased copy.
bool upperCaseEquals(std::string_view text, std::string_view upper);
std::string_view trimLeft(std::string_view text);
std::string_view trimRight(std::string_view text);

// A sign character (space, or "-") followed by the decimal digits: 53 gives " 53".
std::string numberText(long long value);

// True when `text` holds a character above 0x20 at its first non-space position.
bool startsVisible(std::string_view text);

}  // namespace tarven
