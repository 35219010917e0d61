/*
 * Checks the conversion of text to int, long, bool, double, float and string, and of values back
 * to text. The number and bool tests pass tables to one shared routine, which sets a known target
 * value, makes the call and then checks both the outcome and the target. Number text is read as
 * the std::stoi family reads it: leading blanks and trailing junk pass, text without a number
 * gives a false return, and a number too large for the type ends in std::out_of_range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Helpers.h"

namespace {

using org::quillfen::server::helpers::fromStringValue;
using org::quillfen::server::helpers::toStringValue;

// Refused is a false return, OutOfRange an exception; both must leave the target as it was.
enum class Outcome { Converted, Refused, OutOfRange };

template <typename T> struct ConversionCase {
  std::string text;
  Outcome outcome;
  T expected; // the target after the call; its start value when not converted
};

// The target starts at `untouched` so a refused or failed call can be seen to
// leave it alone.
template <typename T>
void expectConversions(const std::vector<ConversionCase<T>> &cases, T untouched,
                       const std::string &rangeMessage) {
  for (const auto &c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    T target = untouched;
    switch (c.outcome) {
    case Outcome::Converted:
      EXPECT_TRUE(fromStringValue(c.text, target));
      break;
    case Outcome::Refused:
      EXPECT_FALSE(fromStringValue(c.text, target));
      break;
    case Outcome::OutOfRange:
      try {
        // The result is dropped because returning at all is the failure here. The added failure is
        // not fatal, so the target is still checked below.
        fromStringValue(c.text, target);
        ADD_FAILURE() << "no out_of_range";
      } catch (const std::out_of_range &e) {
        EXPECT_EQ(std::string(e.what()), rangeMessage);
      }
      break;
    }
    EXPECT_EQ(target, c.expected);
  }
}

TEST(QueryValues, Int) {
  // The out-of-range rows are one step beyond a 32-bit int. "0x10" gives 0, as base 10 stops at
  // the x.
  const std::string max = std::to_string(std::numeric_limits<int>::max());
  const std::string min = std::to_string(std::numeric_limits<int>::min());
  expectConversions<int>(
      {
          {"42", Outcome::Converted, 42},
          {" 42", Outcome::Converted, 42},
          {"+7", Outcome::Converted, 7},
          {"-3", Outcome::Converted, -3},
          {"42abc", Outcome::Converted, 42},
          {"0x10", Outcome::Converted, 0},
          {max, Outcome::Converted, std::numeric_limits<int>::max()},
          {min, Outcome::Converted, std::numeric_limits<int>::min()},
          {"", Outcome::Refused, 99},
          {"abc", Outcome::Refused, 99},
          {" ", Outcome::Refused, 99},
          {"-", Outcome::Refused, 99},
          {"2147483648", Outcome::OutOfRange, 99},
          {"-2147483649", Outcome::OutOfRange, 99},
      },
      99, "stoi");
}

TEST(QueryValues, Long) {
  // 2147483648 is too large for a 32-bit int but must pass here; the last row assumes a 64-bit
  // long.
  expectConversions<long>(
      {
          {"2147483648", Outcome::Converted, 2147483648L},
          {"-12x", Outcome::Converted, -12},
          {"9223372036854775807", Outcome::Converted, std::numeric_limits<long>::max()},
          {"x", Outcome::Refused, 5},
          {"9223372036854775808", Outcome::OutOfRange, 5},
      },
      5L, "stol");
}

// Byte-exact words only.
TEST(QueryValues, Bool) {
  // The start value is the opposite of the accepted word, so a conversion shows as a change; the
  // second table starts at true for the same reason.
  expectConversions<bool>(
      {
          {"true", Outcome::Converted, true},
          {"TRUE", Outcome::Refused, false},
          {"True", Outcome::Refused, false},
          {"1", Outcome::Refused, false},
          {"yes", Outcome::Refused, false},
          {"", Outcome::Refused, false},
          {" true", Outcome::Refused, false},
      },
      false, "");
  expectConversions<bool>(
      {
          {"false", Outcome::Converted, false},
          {"0", Outcome::Refused, true},
          {"False", Outcome::Refused, true},
          {"false ", Outcome::Refused, true},
      },
      true, "");
}

TEST(QueryValues, Double) {
  // Hexadecimal is read here, unlike for int: 0x1p4 is 1 times 2 to the 4th, so 16.
  expectConversions<double>(
      {
          {"1e3", Outcome::Converted, 1000.0},
          {"-0.5abc", Outcome::Converted, -0.5},
          {"0x1p4", Outcome::Converted, 16.0},
          {"inf", Outcome::Converted, std::numeric_limits<double>::infinity()},
          {"abc", Outcome::Refused, 2.5},
          {"", Outcome::Refused, 2.5},
          {"1e999", Outcome::OutOfRange, 2.5},
      },
      2.5, "stod");
}

TEST(QueryValues, Float) {
  // 1e39 fits a double but exceeds the float maximum near 3.4e38.
  expectConversions<float>(
      {
          {"1.5", Outcome::Converted, 1.5F},
          {"x1", Outcome::Refused, 3.0F},
          {"1e39", Outcome::OutOfRange, 3.0F},
      },
      3.0F, "stof");
}

TEST(QueryValues, StringIsCopied) {
  std::string target = "old";
  EXPECT_TRUE(fromStringValue(std::string(" any text "), target));
  EXPECT_EQ(target, " any text ");
  // Empty text is a valid string and replaces the old value, while numbers and bool refuse it.
  EXPECT_TRUE(fromStringValue(std::string(), target));
  EXPECT_EQ(target, "");
}

TEST(QueryValues, ToStringValue) {
  // Floating values get six decimals, as from std::to_string. 12345678 is below 2 to the 24th, so
  // the float holds it exactly.
  const std::pair<std::string, std::string> cases[] = {
      {toStringValue(-5), "-5"},
      {toStringValue(9223372036854775807L), "9223372036854775807"},
      {toStringValue(true), "true"},
      {toStringValue(false), "false"},
      {toStringValue(0.1), "0.100000"},
      {toStringValue(1.5), "1.500000"},
      {toStringValue(12345678.0F), "12345678.000000"},
      {toStringValue(std::string("s t")), "s t"},
  };
  for (const auto &[actual, expected] : cases) {
    EXPECT_EQ(actual, expected);
  }
}

} // namespace
