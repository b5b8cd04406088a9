#include "cifconv/su.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

namespace {

// Field width and largest number of decimals of each width code (index 0 unused).
constexpr std::array<int, 6> kWidth = {0, 10, 10, 12, 9, 8};
constexpr std::array<int, 6> kMaxDecimals = {0, 5, 4, 4, 4, 3};

std::string fixed_format(int w, int d) { return "(F" + std::to_string(w) + "." + std::to_string(d) + ")"; }

std::string fixed(double v, int w, int d) { return fortio::format_records(fixed_format(w, d), fortio::Items(v)).at(0); }

// A positive number as its shortest decimal text that reads back to the same double:
// the digits (no leading or trailing zeros) and the decimal exponent of the first. A
// number read from a listing's text of up to 15 significant digits gets that text's
// own digits back, so a half-way judged on them is the listing's half-way, not that of
// the nearest binary value (1.5E-02 is 0.01499999... in binary).
struct Decimal {
  std::string digits;
  int exponent = 0;
};
Decimal shortest(double x) {
  std::array<char, 40> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x), std::chars_format::scientific);
  const std::string t(buf.data(), r.ptr);
  const std::size_t e = t.find('e');
  Decimal d;
  for (char ch : t.substr(0, e))
    if (ch != '.') d.digits += ch;
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.exponent = std::stoi(t.substr(e + 1));
  return d;
}

// The decimals that the digits of v need (0 for a whole number).
int decimals(double v) {
  if (v == 0.0 || !std::isfinite(v)) return 0;
  const Decimal d = shortest(v);
  return std::max(0, static_cast<int>(d.digits.size()) - 1 - d.exponent);
}

// d times 10**n rounded to a whole number, judged on the digits: the digits of the
// rounded number, "0" for none. A half exactly goes upwards where `half_up` is set,
// else to the even number.
std::string rounded_whole(const Decimal& d, int n, bool half_up) {
  const int k = d.exponent + n + 1;  // digits before the point
  const auto kept = static_cast<std::size_t>(std::max(k, 0));
  const bool half = kept + 1 == d.digits.size() && d.digits[kept] == '5';
  if (k <= 0) return k == 0 && d.digits[0] >= '5' && !(half && !half_up) ? "1" : "0";
  std::string whole = d.digits.substr(0, std::min(d.digits.size(), kept));
  whole.resize(kept, '0');
  const bool odd = (whole.back() - '0') % 2 == 1;
  if (kept < d.digits.size() && d.digits[kept] >= '5' && !(half && !half_up && !odd)) {
    std::size_t j = whole.size();
    while (j > 0 && whole[j - 1] == '9') whole[--j] = '0';
    if (j == 0)
      whole.insert(whole.begin(), '1');
    else
      ++whole[j - 1];
  }
  return whole;
}

std::string rounded_up_half(const Decimal& d, int n) { return rounded_whole(d, n, true); }

// The value as the CIF writes it with n decimals. A printing of the listing at that
// place (`listed`) is the full value rounded there, and stands. Otherwise the value's
// own decimal digits (those of the listing's text it was read from) are rounded: a
// text is never taken for the binary number nearest it, which lies a little above or
// below its digits (0.165655 is 0.16565499999...). A half exactly, which the digits
// cannot settle, goes to the even digit, as VORNIK rounds an exact half.
double rounded_value(double value, int n, const Printed& listed) {
  if (listed.unit > 0.0 && std::fabs(listed.unit * std::pow(10.0, n) - 1.0) < 1e-6) return listed.value;
  if (value == 0.0 || !std::isfinite(value)) return value;
  const std::string whole = rounded_whole(shortest(value), n, false);
  double r = 0.0;
  const std::string text = whole + "e-" + std::to_string(n);
  std::from_chars(text.data(), text.data() + text.size(), r);
  return std::copysign(r, value);
}

}  // namespace

ValueText upde(double value, double su, int code, const Printed& listed) {
  if (code < 1 || code > 5) code = 1;  // callers use 1 to 5 only
  const int w = kWidth[static_cast<std::size_t>(code)];
  const int nmax = kMaxDecimals[static_cast<std::size_t>(code)];

  // Decisions of the rounding (one rule for every s.u. of the CIF):
  // - The s.u. is never understated: it is rounded at the place of its leading digit,
  //   a half upwards, judged on its decimal digits as the listing prints them (1.44500
  //   with 1.500000E-02 is 1.45(2), not the (1) that the binary 0.01499999... gives).
  //   A rounding that carries (0.0096 -> 0.010) moves the place one to the left; a
  //   rounded s.u. of 1 or more keeps one decimal and shows all its digits (1.5 ->
  //   (15)). An s.u. whose leading digit lies beyond the code's last decimal but
  //   which rounds to 1 there is written so (0.00062 with code 5: (1) in the third).
  // - The value is rounded from its decimal digits, never from the binary number
  //   nearest an already rounded text (rounded_value).
  // - A refined value never loses its s.u.: one below half a unit of the code's last
  //   decimal (it would round to 0 there) takes as many more decimals as it needs, as far as the value's own digits
  //   go (at most three more); beyond them it is written as 1 in the last decimal
  //   (4.21170 with 4.6e-6 is 4.21170(1)). Only an s.u. of exactly 0 means none.
  int n = nmax;
  std::string digits;
  if (su != 0.0 && std::isfinite(su)) {
    const Decimal d = shortest(su);
    n = d.exponent >= 0 ? 1 : -d.exponent;
    const std::string at_lead = rounded_up_half(d, n);
    n = std::max(n - (static_cast<int>(at_lead.size()) - 1), 1);
    // Within the code's decimals as far as the s.u. shows there at all.
    const int limit = rounded_up_half(d, nmax) != "0" ? nmax : std::clamp(decimals(value), nmax, nmax + 3);
    if (n > limit) {
      n = limit;
      digits = "1";
    } else {
      digits = rounded_up_half(d, n);
    }
  }

  ValueText r;
  // A value too wide for its field is written in full rather than as asterisks.
  const double shown = rounded_value(value, n, listed);
  r.text = fortio::gives_number(fixed_format(w, n), shown) ? fixed(shown, w, n) : shared::stripped(fixed(shown, 30, n));
  if (!digits.empty()) r.text = std::string(shared::trimmed(r.text)) + "(" + digits + ")";
  if (r.text.size() < 20) r.text.resize(20, ' ');
  const int f = shared::first_nonblank_column(r.text);
  r.first = f == 0 ? 21 : f;
  return r;
}

}  // namespace cifconv
