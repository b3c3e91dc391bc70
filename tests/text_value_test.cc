// Text values: counts, positions, limits, case and trimming.
#include "text/text_value.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "text/failure_code.h"

namespace tarven {
namespace {

using testing::failureOf;

// Positions count from 1, and 0 means not found. A count that runs past the end yields what is
// there instead of failing.
TEST(TextValue, CutsFollowTheirCountAndPositionRules) {
  EXPECT_EQ(leftText("ABCDE", 0), "");
  EXPECT_EQ(leftText("ABCDE", 2), "AB");
  EXPECT_EQ(leftText("ABCDE", 9), "ABCDE");
  EXPECT_EQ(rightText("ABCDE", 2), "DE");
  EXPECT_EQ(rightText("ABCDE", 9), "ABCDE");
  EXPECT_EQ(midText("ABCDE", 2, 3), "BCD");
  EXPECT_EQ(midText("ABCDE", 4, 9), "DE");
  EXPECT_EQ(midText("ABCDE", 6, 1), "");
  EXPECT_EQ(findText("ABCABC", "BC"), 2);
  // The search begins at position 3, past the match at 2, but the result still counts from the
  // start of the whole text.
  EXPECT_EQ(findText("ABCABC", "BC", 3), 5);
  EXPECT_EQ(findText("ABC", "X"), 0);
  EXPECT_EQ(findText("", ""), 0);
  // An empty search text matches at the start position itself, provided that lies within the text:
  // 2 does, 4 is past the three characters.
  EXPECT_EQ(findText("ABC", "", 2), 2);
  EXPECT_EQ(findText("ABC", "", 4), 0);
}

TEST(TextValue, NegativeCountsAndLowStartsFailWithCode5) {
  EXPECT_EQ(failureOf([] { leftText("A", -1); }), FailureCode::illegalFunctionCall);
  EXPECT_EQ(failureOf([] { rightText("A", -1); }), FailureCode::illegalFunctionCall);
  EXPECT_EQ(failureOf([] { midText("A", 0, 1); }), FailureCode::illegalFunctionCall);
  EXPECT_EQ(failureOf([] { midText("A", 1, -1); }), FailureCode::illegalFunctionCall);
  EXPECT_EQ(failureOf([] { findText("A", "A", 0); }), FailureCode::illegalFunctionCall);
}

TEST(TextValue, JoiningPastTheLimitFailsWithCode5) {
  // One short of the limit, so "y" fills it exactly and "yz" overshoots by one.
  std::string most(kMaxTextLength - 1, 'x');
  EXPECT_EQ(joinText({most, "y"}).size(), kMaxTextLength);
  EXPECT_EQ(failureOf([&] { joinText({most, "yz"}); }), FailureCode::illegalFunctionCall);
}

TEST(TextValue, CaseAndTrimTouchOnlyAsciiLettersAndSpaces) {
  // The braces end the hex escape, which would otherwise take in the digits 09.
  EXPECT_EQ(upperCase("az\xe4{}09\t"), "AZ\xe4{}09\t");
  EXPECT_TRUE(upperCaseEquals("az\xe4{}09\t", "AZ\xe4{}09\t"));
  EXPECT_FALSE(upperCaseEquals("\xe4", "\xc4"));
  EXPECT_FALSE(upperCaseEquals("az", "az"));  // the upper-cased text is compared exactly
  EXPECT_FALSE(upperCaseEquals("az", "AZ "));
  EXPECT_FALSE(upperCaseEquals("az ", "AZ"));
  EXPECT_TRUE(upperCaseEquals("", ""));
  // The tab stops the trimming, so the spaces behind it stay.
  EXPECT_EQ(trimLeft("  \tA  "), "\tA  ");
  EXPECT_EQ(trimRight("  A\t  "), "  A\t");
  EXPECT_EQ(trimRight("   "), "");
  EXPECT_FALSE(startsVisible("   "));
  EXPECT_FALSE(startsVisible("  \tX"));
  EXPECT_TRUE(startsVisible("  X"));
}

// Zero and positive numbers get a space where the minus would stand.
TEST(TextValue, NumbersCarryASignCharacter) {
  EXPECT_EQ(numberText(412), " 412");
  EXPECT_EQ(numberText(0), " 0");
  EXPECT_EQ(numberText(-7), "-7");
}

}  // namespace
}  // namespace tarven
