#include "common/number_format.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

struct PlainCase {
  double value;
  std::string text;
};

TEST(FormatPlain, ShortestDigitsLaidOutPositionally) {
  const PlainCase cases[] = {
      {1.5, "1.5"},
      {57.0, "57"},
      {0.0001, "0.0001"},
      {0.0000001, "0.0000001"},
      {2.0, "2"},
      {-250.0, "-250"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e23, "100000000000000000000000"},
      {1e21, "1000000000000000000000"},
      {1.4503882231623398e17, "145038822316234000"},  // not its exact value 145038822316233984
      {123456.789, "123456.789"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {-33.9, "-33.9"},
      {56.95, "56.95"},
      // One decimal or none, and the doubles right beside such values.
      {2.2, "2.2"},
      {-3.4, "-3.4"},
      {0.5, "0.5"},
      {99999999999999.9, "99999999999999.9"},
      {999999999999999.9, "999999999999999.9"},
      {std::nextafter(2.2, 3.0), "2.2000000000000006"},
      {std::nextafter(2.2, 0.0), "2.1999999999999997"},
      {std::nextafter(0.1, 1.0), "0.10000000000000002"},
      {std::nextafter(57.0, 58.0), "57.00000000000001"},
      {std::nextafter(0.0, 1.0), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::format_plain(c.value), c.text) << "value " << c.value;
  }
}

// Where fmt's shortest form is positional too (1e-4 up to 1e16), both agree,
// across the 2^53 boundary between the two ways the digits are found, and
// for values of one decimal and their neighbouring doubles, which take a
// way of their own.
TEST(FormatPlain, AgreesWithFmtOnTenthsAndTheirNeighbours) {
  std::mt19937_64 random(10);
  for (int n = 0; n < 20000; ++n) {
    const auto tenths = static_cast<std::int64_t>(random() % (std::uint64_t{1} << (random() % 53)));
    double value = static_cast<double>(tenths) / 10;
    if (random() % 2) value = -value;
    if (random() % 3 == 0) value = std::nextafter(value, random() % 2 ? 1e300 : -1e300);
    if (std::fabs(value) < 1e-4 || std::fabs(value) >= 1e16) continue;
    ASSERT_EQ(common::format_plain(value), fmt::format("{}", value)) << fmt::format("{:.17g}", value);
  }
}

TEST(FormatPlain, AgreesWithShortestPositionalFormOfFmt) {
  std::mt19937_64 random(53);
  for (int n = 0; n < 20000; ++n) {
    const int digits = 1 + static_cast<int>(random() % 17);
    const int exponent = -4 + static_cast<int>(random() % 20);
    const double mantissa = std::uniform_real_distribution<double>(1, 10)(random);
    double value = std::stod(fmt::format("{:.{}f}", mantissa, digits - 1) + "e" + std::to_string(exponent));
    if (random() % 2) value = -value;
    if (std::fabs(value) < 1e-4 || std::fabs(value) >= 1e16) continue;
    ASSERT_EQ(common::format_plain(value), fmt::format("{}", value)) << fmt::format("{:.17g}", value);
  }
}

TEST(FormatPlain, SmallestSubnormalKeepsAllLeadingZeros) {
  EXPECT_EQ(common::format_plain(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(FormatPlain, LargestDoubleIsAllDigits) {
  auto text = common::format_plain(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 17), "17976931348623157");
  EXPECT_EQ(text.find('.'), std::string::npos);
}

struct FixedCase {
  double value;
  int decimals;
  std::string text;
};

// The exact value of the double nearest 1e308, all 309 digits.
const std::string exact_1e308 =
    "100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688899061249"
    "669721172515611590283743140088328307009198146046031271664502933027185697489699588559043338384466165001178426"
    "897626212945177628091195786707458122783970171784415105291802893207873272974885715430223118336";

TEST(FormatFixed, NearestToExactValueTiesToEven) {
  const FixedCase cases[] = {
      {8.22414214881905, 2, "8.22"},
      {0.0, 2, "0.00"},
      {3.0, 2, "3.00"},
      {12.345678, 2, "12.35"},
      {0.125, 2, "0.12"},   // exact tie: even digit
      {0.375, 2, "0.38"},   // exact tie: even digit
      {2.675, 2, "2.67"},   // binary value lies below the tie
      {1.005, 2, "1.00"},   // likewise
      {56.95, 5, "56.95000"},
      {24.1, 5, "24.10000"},
      {-0.000001, 5, "-0.00000"},
      {12.3456789, 5, "12.34568"},
      {-33.9, 5, "-33.90000"},
      {151.2, 5, "151.20000"},
      {0.000005, 5, "0.00001"},  // 0.000005 is stored slightly above the tie
      {1e22, 2, "10000000000000000000000.00"},
      // longer than any fixed buffer would hold
      {1e308, 100, exact_1e308 + "." + std::string(100, '0')},
      {-1e308, 0, "-" + exact_1e308},
      {5e-324, 330, "0." + std::string(323, '0') + "4940656"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {std::numeric_limits<double>::infinity(), 5, "inf"},
      {-std::numeric_limits<double>::infinity(), 5, "-inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::format_fixed(c.value, c.decimals), c.text)
        << "value " << c.value << " decimals " << c.decimals;
}

}  // namespace
