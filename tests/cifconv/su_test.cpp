// Values with standard uncertainties, against cases computed by hand.
#include <gtest/gtest.h>

#include <string>

#include "cifconv/su.hpp"
#include "shared/fortio/text.hpp"

namespace {

struct Case {
  double value, su;
  int code;
  const char* expected;  // the value text from its first non-blank, trailing blanks dropped
};

TEST(Upde, HandComputedTable) {
  const Case cases[] = {
      {0.123456, 0.00023, 1, "0.1235(2)"},   // leading su digit in the 4th decimal
      {0.123456, 0.0123, 1, "0.12(1)"},
      {0.123456, 0.0, 1, "0.12346"},         // no su: largest number of decimals
      {90.5, 0.05, 2, "90.50(5)"},
      {0.123456, 0.0096, 1, "0.12(1)"},      // 0.0096 rounds up to 0.010: one decimal fewer
      {0.123456, 0.00096, 1, "0.123(1)"},
      {0.123456, 0.000096, 1, "0.1235(1)"},
      {-0.25, 0.0004, 1, "-0.2500(4)"},      // a negative value keeps its sign
      {0.25, -0.0004, 1, "0.2500(4)"},       // the digit ignores the su's sign
      {5.43102, 0.00004, 1, "5.43102(4)"},
      {5.43102, 0.000049, 1, "5.43102(5)"},  // su 0.000049 -> 0.00005 at 5 decimals
      {160.1234, 0.16, 3, "160.1(2)"},       // volume: 0.16 rounds to 0.2 at one decimal
      {0.9876, 0.0012, 4, "0.988(1)"},
      {1.234, 0.017, 5, "1.23(2)"},
      {12.3456, 1.5, 1, "12.3(15)"},          // su of 1 or more shows its whole digits
      {12.3456, 0.96, 1, "12.3(10)"},         // rounding carries into the units: 1.0 -> (10)
      // An s.u. below half a unit of the code's last decimal is never dropped: it takes
      // the decimals the value's digits give, or at worst 1 in the last of them.
      {0.123456, 0.000004, 1, "0.123456(4)"},
      {4.2117, 4.6e-6, 1, "4.21170(1)"},      // periclase: the value's digits end at 1e-5
      {4.211703, 4.6e-6, 1, "4.211703(5)"},
      {0.987654321, 2e-10, 1, "0.98765432(1)"},  // at most three decimals more than the code's
      {1.0, 1e-7, 4, "1.0000(1)"},
      {0.42, 0.00062, 5, "0.420(1)"},         // rounds to 1 at the third decimal: kept there
      // Halves judged on the s.u.'s decimal digits, upwards (binary 0.015 is below).
      {1.445, 0.015, 5, "1.44(2)"},         // the value's half, nothing to tell its way: even
      {0.02625, 0.00085, 1, "0.0262(9)"},
      {2.5, 0.25, 5, "2.5(3)"},
      {12.3456, 0.95, 1, "12.3(10)"},
      {12.3456, 1.25, 1, "12.3(13)"},
      {1.0, 0.0, 4, "1.0000"},
      {123456.0, 0.5, 1, "123456.0(5)"},      // too wide for F10.1 would be asterisks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shared::stripped(cifconv::upde(c.value, c.su, c.code).text), c.expected)
        << "value " << c.value << " su " << c.su << " code " << c.code;
  }
}

// A value read from a listing's text is rounded from its decimal digits: the binary
// number nearest the text lies a little above or below them (0.165655 is
// 0.16565499999..., 0.165665 is 0.16566500000...7), which must not decide a half. A half
// goes the way the listing's printing at that place says (the full value rounded
// there), else to the even digit.
TEST(Upde, AHalfOfTheDigitsGoesTheWayTheFullValueDoes) {
  struct Half {
    double value, su;
    int code;
    cifconv::Printed listed;
    const char* expected;
  };
  const Half cases[] = {
      // A tied coordinate: the table's 0.165655, the report's 0.16566.
      {0.165655, 2e-5, 1, {0.16566, 1e-5}, "0.16566(2)"},
      {0.165635, 2e-5, 1, {0.16563, 1e-5}, "0.16563(2)"},   // binary 0.1656350000...4
      {0.165645, 2e-5, 1, {0.16565, 1e-5}, "0.16565(2)"},   // binary 0.1656449999...7
      {-0.165655, 2e-5, 1, {-0.16566, 1e-5}, "-0.16566(2)"},
      // No printing at that place: the even digit.
      {0.165655, 2e-5, 1, {}, "0.16566(2)"},
      {0.165665, 2e-5, 1, {}, "0.16566(2)"},
      {0.165665, 2e-5, 1, {0.1657, 1e-4}, "0.16566(2)"},    // a coarser printing cannot tell
      {0.165665, 2e-5, 1, {0.165665, 1e-6}, "0.16566(2)"},  // nor can a finer one
      {-0.165665, 2e-5, 1, {}, "-0.16566(2)"},
      {0.0000050, 0.0, 1, {}, "0.00000"},                   // binary 5.0000000000000004E-06
      // Digits past the half decide it.
      {0.1656651, 2e-5, 1, {}, "0.16567(2)"},
      {0.1656549, 2e-5, 1, {}, "0.16565(2)"},
      // A value computed from printed numbers (Beq from the table's betas and the cell)
      // against the report's printing of the full value at that place: the report's.
      {0.41449999, 0.007, 5, {0.415, 1e-3}, "0.415(7)"},
      {0.41550001, 0.007, 5, {0.415, 1e-3}, "0.415(7)"},
  };
  for (const Half& c : cases)
    EXPECT_EQ(shared::stripped(cifconv::upde(c.value, c.su, c.code, c.listed).text), c.expected)
        << "value " << c.value << " listed " << c.listed.value;
}

TEST(Upde, FieldLayoutAndFirstColumn) {
  // The value field is right-justified in the code's width, the su digit follows the
  // last non-blank directly, and the text is at least 20 characters.
  const auto t = cifconv::upde(0.123456, 0.00023, 1);
  EXPECT_EQ(t.text, "    0.1235(2)       ");
  EXPECT_EQ(t.first, 5);
  const auto b = cifconv::upde(1.5, 0.0, 5);
  EXPECT_EQ(b.text.substr(0, 8), "   1.500");
  EXPECT_EQ(b.first, 4);
}

}  // namespace
