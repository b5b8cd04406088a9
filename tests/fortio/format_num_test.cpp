// The decimal digits of the numeric edit descriptors: the shortcut through a scaled
// double must give the digits of the exact decimal expansion, ties and values within
// rounding of a tie included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "shared/fortio/format.hpp"
#include "shared/fortio/format_num.hpp"

namespace {

using fortio::detail::fixed_digits;
using fortio::detail::fixed_digits_exact;
using fortio::detail::sig_digits;
using fortio::detail::sig_digits_exact;

void expect_same_fixed(double ax, int p) {
  EXPECT_EQ(fixed_digits(ax, p), fixed_digits_exact(ax, p)) << std::hexfloat << ax << " to " << p << " decimals";
}

void expect_same_sig(double ax, int n) {
  std::string fast, exact;
  int qf = 0, qe = 0;
  sig_digits(ax, n, fast, qf);
  sig_digits_exact(ax, n, exact, qe);
  EXPECT_EQ(fast, exact) << std::hexfloat << ax << " to " << n << " digits";
  EXPECT_EQ(qf, qe) << std::hexfloat << ax << " to " << n << " digits";
}

TEST(FormatDigits, TiesAndNearTiesFollowTheExactValue) {
  // Exact binary ties round to even; decimal "ties" that are not exact in binary round
  // the way their binary value lies.
  EXPECT_EQ(fixed_digits(0.125, 2), "12");
  EXPECT_EQ(fixed_digits(0.375, 2), "38");
  EXPECT_EQ(fixed_digits(2.5, 0), "2");
  EXPECT_EQ(fixed_digits(3.5, 0), "4");
  EXPECT_EQ(fixed_digits(1.005, 2), "100");  // 1.00499999999999989...
  EXPECT_EQ(fixed_digits(0.045, 2), "4");    // 0.0449999999999999983...
  EXPECT_EQ(fixed_digits(0.004, 2), "");
  EXPECT_EQ(fixed_digits(99.995, 2), "10000");  // 99.9950000000000045...
  std::string d;
  int q = 0;
  sig_digits(9.9999999, 3, d, q);  // carries into the next decade
  EXPECT_EQ(d, "100");
  EXPECT_EQ(q, 2);
  sig_digits(0.00012345, 4, d, q);  // 1.2345e-4 is 1.23449999...e-4
  EXPECT_EQ(d, "1234");
  EXPECT_EQ(q, -3);
  // Values a few units in the last place from k + 1/2 at every scale the shortcut
  // handles.
  for (int p = 0; p <= 22; ++p) {
    for (const double k : {0.0, 1.0, 7.0, 12.0, 99.0, 12345.0, 4503599627.0}) {
      const double tie = (k + 0.5) / std::pow(10.0, p);
      double x = tie;
      for (int step = 0; step < 4; ++step) x = std::nextafter(x, 0.0);
      for (int step = 0; step < 8; ++step, x = std::nextafter(x, 1e300)) expect_same_fixed(x, p);
    }
  }
  for (int n = 1; n <= 17; ++n) {
    for (int e = -30; e <= 30; e += 3) {
      const double tie = (std::pow(10.0, n - 1) + 0.5) * std::pow(10.0, e);
      double x = tie;
      for (int step = 0; step < 4; ++step) x = std::nextafter(x, 0.0);
      for (int step = 0; step < 8; ++step, x = std::nextafter(x, 1e300)) expect_same_sig(x, n);
    }
  }
}

TEST(FormatDigits, ShortcutAgreesWithTheExactExpansionOnRandomValues) {
  std::mt19937_64 gen(20261214);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> decade(-25, 25), decimals(0, 24), digits(1, 17);
  for (int i = 0; i < 200000; ++i) {
    const double x = mantissa(gen) * std::pow(10.0, decade(gen));
    expect_same_fixed(x, decimals(gen));
    expect_same_sig(x, digits(gen));
  }
  // Short decimal values, as the listing prints them: exact in decimal, rarely in binary.
  std::uniform_int_distribution<std::int64_t> counts(0, 99999999);
  for (int i = 0; i < 200000; ++i) {
    const int p = decimals(gen) % 9;
    const double x = static_cast<double>(counts(gen)) / std::pow(10.0, p + 1);
    expect_same_fixed(x, p);
    if (x > 0.0) expect_same_sig(x, 1 + p % 8);
  }
  // Decade boundaries and powers of two.
  for (int e = -40; e <= 40; ++e) {
    const double x = std::pow(10.0, e);
    for (double y : {std::nextafter(x, 0.0), x, std::nextafter(x, 1e300)})
      for (int n = 1; n <= 17; ++n) {
        expect_same_sig(y, n);
        if (n <= 24) expect_same_fixed(y, n);
      }
    expect_same_fixed(std::ldexp(1.0, e), 5);
    expect_same_sig(std::ldexp(1.0, e), 6);
  }
}

TEST(FormatDigits, EditDescriptorsPrintTheShortcutDigits) {
  // Through the edit descriptors, around the spots where the shortcut steps aside.
  // 99.9995 is 99.99949999..., 99.99995 is 99.99994999..., 9.999995 is 9.99999500...02.
  EXPECT_EQ(fortio::format("(F5.2,F6.2,F8.3)", 0.125, -0.375, 99.9995), " 0.12 -0.38  99.999\n");
  EXPECT_EQ(fortio::format("(1P,E10.5E1,0P,F9.4)", 10.0, 99.99995), "1.00000E+1  99.9999\n");
  EXPECT_EQ(fortio::format("(1P,E10.5E1)", 9.999995), "1.00000E+1\n");
  EXPECT_EQ(fortio::format("(E12.4,ES12.4)", 9.99995e-7, 1.23455e10), "  0.1000E-05  1.2346E+10\n");
}

}  // namespace
