#include "shared/fortio/format_num.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fortio::detail {

namespace {

// "d.ddde+XX" from to_chars: the digits without the point, and the exponent.
void split_scientific(const char* b, const char* e, std::string& digits, int& expo) {
  digits.clear();
  const char* p = b;
  for (; p < e && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  expo = 0;
  if (p < e && p[1] == '+') ++p;  // from_chars takes no plus sign
  std::from_chars(p + 1, e, expo);
}

void scientific(double ax, int precision, std::string& digits, int& expo) {
  std::vector<char> buf(static_cast<std::size_t>(precision) + 16);
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), ax, std::chars_format::scientific, precision);
  split_scientific(buf.data(), r.ptr, digits, expo);
}

}  // namespace

void sig_digits_exact(double ax, int n, std::string& digits, int& q) {
  char small[64];
  int expo = 0;
  if (n <= 40) {
    auto r = std::to_chars(small, small + sizeof small, ax, std::chars_format::scientific, n - 1);
    split_scientific(small, r.ptr, digits, expo);
  } else {
    scientific(ax, n - 1, digits, expo);
  }
  q = expo + 1;
}

std::string fixed_digits_exact(double ax, int p) {
  std::string g;
  if (ax == 0.0) return g;
  if (p >= 0) {
    // The integer part of a double has at most 309 digits; the common widths need no
    // buffer from the heap.
    char small[400];
    std::vector<char> large;
    char* buf = small;
    std::size_t size = sizeof small;
    if (static_cast<std::size_t>(p) + 330 > size) {
      large.resize(static_cast<std::size_t>(p) + 330);
      buf = large.data();
      size = large.size();
    }
    auto r = std::to_chars(buf, buf + size, ax, std::chars_format::fixed, p);
    const char* c = buf;
    while (c < r.ptr && (*c == '0' || *c == '.')) ++c;
    for (; c < r.ptr; ++c)
      if (*c != '.') g += *c;
    return g;
  }
  // Rounding to a multiple of 10^-p: the exact digits decide (a double has at most
  // 767 significant decimal digits).
  std::string exact;
  int lead = 0;
  scientific(ax, 780, exact, lead);
  int n = lead + 1 + p;  // significant digits kept
  if (n >= 1) {
    int e2 = 0;
    sig_digits_exact(ax, n, g, e2);
    // a carry into a new decade gives one more digit
    if (e2 - 1 > lead) g += '0';
    return g;
  }
  if (n == 0) {
    // ax lies in [10^-p / 10, 10^-p): it rounds to 10^-p above one half of it
    bool above = exact[0] > '5';
    if (exact[0] == '5')
      for (std::size_t i = 1; i < exact.size(); ++i)
        if (exact[i] != '0') above = true;
    if (above) g.push_back('1');
  }
  return g;
}

namespace {

// The fast route: one multiplication or division by an exact power of ten, then the
// nearest integer. The scaled value s carries a relative error of at most 2^-53, so
// below 2^51 it lies within s 2^-52 of the exact one; unless it is that close to a
// midpoint between integers, both round to the same integer. Near a midpoint (a tie
// included) the caller takes the exact route.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxPow10 = 22;  // 10^22 is the largest power of ten a double holds exactly
constexpr double kFastLimit = 0x1p51;

// s x 10^k for |k| <= 22 with a single rounding.
double scaled(double ax, int k) { return k >= 0 ? ax * kPow10[k] : ax / kPow10[-k]; }

// The integer nearest s >= 0, or false when s is too large or too near a midpoint.
bool nearest(double s, std::uint64_t& g) {
  if (!(s < kFastLimit)) return false;
  const double fl = std::floor(s);
  const double fr = s - fl;  // exact below 2^52
  if (std::fabs(fr - 0.5) <= s * 0x1p-52) return false;
  g = static_cast<std::uint64_t>(fl) + (fr > 0.5 ? 1U : 0U);
  return true;
}

void append_integer(std::string& out, std::uint64_t g) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, g);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

bool sig_digits_fast(double ax, int n, std::string& digits, int& q) {
  if (n < 1 || n > 15 || !(ax >= 1e-280 && ax <= 1e280)) return false;
  const double low = kPow10[n - 1], high = kPow10[n];
  // The decade from the binary exponent (ax in [2^(b-1), 2^b)), perhaps one too low.
  int b = 0;
  std::frexp(ax, &b);
  int e = static_cast<int>(std::floor((b - 1) * 0.30102999566398120));
  double s = 0.0;
  for (int tries = 0;; ++tries) {
    const int k = n - 1 - e;
    if (k > kMaxPow10 || k < -kMaxPow10 || tries > 2) return false;
    s = scaled(ax, k);
    if (s < low) {
      --e;
    } else if (s >= high) {
      ++e;
    } else {
      break;
    }
  }
  // Close to a decade boundary the rounded s may sit on the wrong side of it.
  if (s < low * (1 + 0x1p-50) || s > high * (1 - 0x1p-50)) return false;
  std::uint64_t g = 0;
  if (!nearest(s, g)) return false;
  digits.clear();
  if (static_cast<double>(g) >= high) {  // rounded up into the next decade
    digits.assign(static_cast<std::size_t>(n), '0');
    digits[0] = '1';
    q = e + 2;
    return true;
  }
  append_integer(digits, g);
  q = e + 1;
  return true;
}

bool fixed_digits_fast(double ax, int p, std::string& g) {
  if (p < 0 || p > kMaxPow10) return false;
  std::uint64_t v = 0;
  if (!nearest(ax * kPow10[p], v)) return false;
  g.clear();
  if (v != 0) append_integer(g, v);
  return true;
}

}  // namespace

void sig_digits(double ax, int n, std::string& digits, int& q) {
  if (!sig_digits_fast(ax, n, digits, q)) sig_digits_exact(ax, n, digits, q);
}

std::string fixed_digits(double ax, int p) {
  std::string g;
  if (ax == 0.0) return g;
  if (!fixed_digits_fast(ax, p, g)) g = fixed_digits_exact(ax, p);
  return g;
}

}  // namespace fortio::detail
