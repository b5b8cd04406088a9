// Message texts: expansion of "$" codes into the line buffer, and the choice of format
// for real values.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "numlib/message.hpp"
#include "numlib/model.hpp"
#include "numlib/message_impl.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"

namespace numlib {

// Walks a message text from the shared message state, copying plain characters to the line buffer
// and acting on each "$" code as it is met. The scan hands integers and reals to small inserters,
// which draw the next value from the caller's context, and a false result from them ends the scan
// with a usage error. The text position, the line, the current formats and the MPAR settings live
// in the message state, so a scan that stops midway is resumed by the next call. The format
// chooser weighs fixed against exponent form from the magnitudes it is given.
RealFormat smess_format(numlib::Model& m, double big, double small, int x, bool array) {
  auto& s = m.message_state();
  int D = s.MPAR[22];
  if (D == 0) {
    D = s.MPAR[12];
    s.MPAR[22] = D;
  }
  auto lg = [](double v) { return static_cast<double>(std::log10(static_cast<float>(v))); };
  // The clamp keeps the cast to int defined: a double too small for float becomes 0, whose
  // logarithm is minus infinity.
  auto ipart = [](double v) { return static_cast<int>(std::clamp(std::trunc(v), -1e6, 1e6)); };
  int e = 3, b = 0, a = 0;
  if (big != 0.0 && std::isfinite(big) && std::isfinite(small) && small > 0.0) {
    if (big < 0.0) {
      big = -big;
      x += 1;
    }
    // a counts the zeros after the point, or is minus the digits before it: 0.05 gives 1, 12.5
    // gives -2.
    a = ipart(small >= 1.0 ? -1.000001 - lg(small) : 0.000001 - lg(small));
    if (big == small) b = std::max(-a, 0);
    else if (big >= 1.0) b = ipart(lg(big) + 0.000001) + 1;
    const int digits = std::max(a + 1, b);
    if (digits >= 10) e = ipart(lg(digits) + 0.00001) + 3;
  }
  RealFormat f;
  // With D = 4 and x = 1, 12.5 has a = -2 and b = 2, so 3 > 2 picks fixed form with 2 decimals and
  // width 5. 123.4 has b = 3 and goes to exponent form, width 8.
  const bool fixed = D >= 1 ? e > std::max(a, 0) + b : b <= e;
  if (fixed) {
    const int decimals = D >= 1 ? std::max(a + D, 0) : -D;
    f.width = D >= 1 ? x + b + decimals + (array && b == 0 ? 1 : 0) : x + b - D;
    f.text = mess_detail::first_record("(6H(0P99F,I2,1H.,I2,1H))", fortio::Items(f.width, decimals));
  } else {
    const int g = D >= 1 ? D - 1 : -D;
    f.width = x + e + 1 + g;
    f.text = mess_detail::first_record("(6H(1P99E,I2,1H.,I2,1HE,I1,1H))",
                                       fortio::Items(f.width, g, e - 2));
  }
  return f;
}

namespace mess_detail {
namespace {

// Code letters: the place in this table is the code number.
constexpr std::string_view kLetters = "BERNIMFJG(T";
// Must stay in step with kLetters: a letter's place plus one is its code, and 0 means not found.
enum Code { kOther, kB, kE, kR, kN, kI, kM, kF, kJ, kG, kFormat, kT };

bool insert_int(numlib::Model& m, Ctx& c, int width_fixed) {
  long long v = 0;
  if (!c.next_int(m, v)) return false;
  append(m, int_field(v, width_fixed > 0 ? width_fixed : int_chars(v)));
  return true;
}

// "$F": the format chosen for the value alone; "$G": the fixed real format.
bool insert_real(numlib::Model& m, Ctx& c, bool free_format) {
  auto& s = m.message_state();
  double v = 0.0;
  if (!c.next_real(m, v)) return false;
  const double one[1] = {v};
  if (free_format) {
    // Passing v and its magnitude makes the two ends equal once the sign is dropped; a negative v
    // gets one more column.
    const RealFormat f = smess_format(m, v, std::abs(v), 1, false);
    append(m, real_field(f.text, one));
  } else {
    append(m, real_field(s.rfmt, one));
  }
  return true;
}

// "$(": a format specification; false for a usage error.
bool format_spec(numlib::Model& m, Ctx& c) {
  auto& s = m.message_state();
  const char letter = c.at(s.tpos);
  const auto kind = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (std::string_view("IFEG").find(kind) == std::string_view::npos || letter == '\0') return false;
  ++s.tpos;
  std::string spec;
  int width = 0;
  while (std::isdigit(static_cast<unsigned char>(c.at(s.tpos)))) {
    // The cap stops a long run of digits from overflowing int; the digits themselves are kept in
    // spec.
    width = std::min(width * 10 + (c.at(s.tpos) - '0'), 999);
    spec += c.at(s.tpos++);
  }
  const std::string digits = spec;
  if (c.at(s.tpos) == '.') {
    spec += c.at(s.tpos++);
    while (std::isdigit(static_cast<unsigned char>(c.at(s.tpos)))) spec += c.at(s.tpos++);
  }
  if (c.at(s.tpos) != ')') return false;
  // A field needs a width, a real one its decimals too.
  if (width < 1 || (kind != 'I' && spec.find('.') == std::string::npos)) return false;
  spec += c.at(s.tpos++);
  if (kind == 'I') {
    s.fixed_iw = width;
    s.fixed_ifmt = "(99I" + digits + ")";
  } else {
    s.fixed_rw = width;
    s.rfmt = kind == 'F' ? "(   99F" + spec : std::string("(1P,99") + kind + spec;
  }
  // Directly before another "$" the specification only sets the format; otherwise it also consumes
  // a value.
  if (c.at(s.tpos) == '$') return true;
  if (kind == 'I') return insert_int(m, c, s.fixed_iw);
  if (!s.rvals) {
    append(m, "(");
    return true;
  }
  return insert_real(m, c, false);
}

}  // namespace

bool scan(numlib::Model& m, Ctx& c) {
  auto& s = m.message_state();
  s.tstart = s.tpos;
  const long start_element = c.LT ? (s.tpos - 1) / c.LT : 0;
  auto end_text = [&] {
    line_out(m, true);
    s.MPAR[26] = 1;
    return true;
  };
  for (;;) {
    // A text that runs past its last element ends there, as by "$E".
    if (c.past_end(s.tpos)) return end_text();
    const long P = (s.tpos - 1) % c.LT + 1;
    // W is the last column that both the element and the room left in the line buffer allow. With
    // a full buffer W is P - 1, so nothing is copied and the line is written first.
    const long W = std::min(c.LT, P + (static_cast<long>(kLineMax) - s.MLPOS()) - 1);
    std::string piece;
    long dollar = -1;
    for (long col = P; col <= W; ++col) {
      const char ch = c.at(s.tpos + col - P);
      if (ch == '$') {
        dollar = s.tpos + col - P;
        break;
      }
      piece += ch;
    }
    s.MLINE += piece;
    if (dollar < 0) {
      s.tpos += W - P + 1;
      if (W == c.LT) {
        if (s.MLPOS() > s.LL) line_out(m, false);
      } else {
        line_out(m, false);  // the line buffer is full
        if (c.LT && (s.tpos - 1) / c.LT - start_element >= 4000) return end_text();
      }
      continue;
    }
    const char letter = c.at(dollar + 1);
    // Moved past the letter before the dispatch, so "$B" leaves the next call to start right after
    // it.
    s.tpos = dollar + 2;
    if (s.MLPOS() > s.LL) line_out(m, false);
    if (letter == '\0') return end_text();  // "$" as the very last character
    const auto place = kLetters.find(letter);
    const int code = place == std::string_view::npos ? kOther : static_cast<int>(place) + 1;
    bool ok = true;
    switch (code) {
      case kB:
        s.MPAR[26] = 1;
        return true;
      case kE:
        return end_text();
      case kR:
        s.MPAR[26] = 1;
        // The next call expands the same text again from where this one began.
        s.tpos = s.tstart;
        return true;
      case kN:
        s.MLINE.resize(shared::len_trim(s.MLINE));
        line_out(m, true);
        break;
      case kI:
        ok = insert_int(m, c, 0);
        break;
      case kM: {
        const int n = s.MPAR[26];
        // The counter in MPAR[26] starts at 1, so successive "$M" codes read MPAR[27], MPAR[28]
        // and so on; from the fifth on they all read MPAR[31].
        const int v = s.MPAR[static_cast<std::size_t>(std::min(26 + n, 31))];
        s.MPAR[26] = n + 1;
        append(m, int_field(v, int_chars(v)));
        break;
      }
      case kF:
      case kG:
        ok = s.rvals && insert_real(m, c, code == kF);
        break;
      case kJ:
        ok = insert_int(m, c, s.fixed_iw);
        break;
      case kFormat:
        ok = format_spec(m, c);
        break;
      case kT: {
        const int t = s.MPAR[32];
        // Goes to the next multiple of t, even from a stop: with t = 8, both 8 and 10 lead to 16.
        // A result of LL + 1 makes the check after the switch write the line.
        const int to = std::min({(s.MLPOS() / t + 1) * t, s.LL + 1, static_cast<int>(kLineMax)});
        if (to > s.MLPOS()) s.MLINE.resize(static_cast<std::size_t>(to), ' ');
        break;
      }
      default:
        // An unlisted character stands for itself, so "$$" prints one "$"; lower-case letters are
        // unlisted too.
        append(m, std::string(1, letter));
        break;
    }
    if (!ok) {
      usage_error(m);
      return false;
    }
    if (s.MLPOS() > s.LL) line_out(m, false);
  }
}

}  // namespace mess_detail
}  // namespace numlib
