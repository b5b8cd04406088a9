#include "cifconv/su.hpp"

#include <array>
#include <cmath>
#include <string>

#include "shared/fortio/format.hpp"

namespace cifconv {

namespace {

// Field width and largest number of decimals of each width code (index 0 unused).
constexpr std::array<int, 6> kWidth = {0, 10, 10, 12, 9, 8};
constexpr std::array<int, 6> kMaxDecimals = {0, 5, 4, 4, 4, 3};

std::string fixed(double v, int w, int d) {
  return fortio::format_records("(F" + std::to_string(w) + "." + std::to_string(d) + ")", fortio::Items(v)).at(0);
}

// Decimal place of the leading non-zero digit of |su| written with d decimals: 0 when
// it stands before the point (the rounded s.u. is 1 or more), -1 when every digit is 0.
int leading_place(double su, int d) {
  const std::string t = fixed(std::fabs(su), 30, d);
  int place = 0;
  bool after_point = false;
  for (char ch : t) {
    if (ch == '.') {
      after_point = true;
      continue;
    }
    if (after_point) ++place;
    if (ch >= '1' && ch <= '9') return after_point ? place : 0;
  }
  return -1;
}

}  // namespace

std::string updefmt(int code, int n) {
  if (code < 1 || code > 5 || n < 1 || n > kMaxDecimals[static_cast<std::size_t>(code)]) return {};
  return "(F" + std::to_string(kWidth[static_cast<std::size_t>(code)]) + "." + std::to_string(n) + ")";
}

ValueText upde(double value, double su, int code) {
  if (code < 1 || code > 5) code = 1;  // callers use 1 to 5 only
  const int w = kWidth[static_cast<std::size_t>(code)];
  const int nmax = kMaxDecimals[static_cast<std::size_t>(code)];

  int n = nmax;
  std::string digits;
  if (su != 0.0) {
    // Twice: an s.u. that rounds up at its leading place (0.00096 -> 0.0010) moves the
    // place one to the left. A rounded s.u. of 1 or more keeps one decimal and shows all
    // its digits (1.5 -> (15)); one that vanishes at the largest number of decimals
    // keeps those.
    for (int pass = 0; pass < 2; ++pass) {
      const int place = leading_place(su, n);
      n = place < 0 ? nmax : (place == 0 ? 1 : place);
    }
    for (char ch : fixed(std::fabs(su), 30, n))
      if (ch >= '0' && ch <= '9' && !(digits.empty() && ch == '0')) digits += ch;
    // An s.u. that vanishes at the largest number of decimals of its code is written
    // as none: "(0)" would claim an exact value.
  }

  ValueText r;
  r.text = fixed(value, w, n);
  // A value too wide for its field is written in full rather than as asterisks.
  if (r.text.find('*') != std::string::npos) {
    r.text = fixed(value, 30, n);
    r.text.erase(0, r.text.find_first_not_of(' '));
  }
  if (!digits.empty()) {
    const std::size_t last = r.text.find_last_not_of(' ');
    r.text = r.text.substr(0, last + 1) + "(" + digits + ")";
  }
  if (r.text.size() < 20) r.text.resize(20, ' ');
  const std::size_t f = r.text.find_first_not_of(' ');
  r.first = f == std::string::npos ? 21 : static_cast<int>(f) + 1;
  return r;
}

}  // namespace cifconv
