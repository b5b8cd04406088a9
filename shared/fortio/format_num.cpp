#include "shared/fortio/format_num.hpp"

#include <charconv>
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

void sig_digits(double ax, int n, std::string& digits, int& q) {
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

std::string fixed_digits(double ax, int p) {
  std::string g;
  if (ax == 0.0) return g;
  if (p >= 0) {
    std::vector<char> buf(static_cast<std::size_t>(p) + 330);
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), ax, std::chars_format::fixed, p);
    const char* c = buf.data();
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
    sig_digits(ax, n, g, e2);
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

}  // namespace fortio::detail
