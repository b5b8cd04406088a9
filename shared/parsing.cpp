/*
 * Turns short text fields and fixed-column lines into numbers and flags, and builds small labels
 * and messages. The routines keep no state between calls. Input that rcparse, spcnum or l2con
 * cannot use ends the job through jobend, while isapos and nxtnb report what they find by their
 * return value.
 */
#include "shared/parsing.hpp"

#include <algorithm>

#include "shared/jobend.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace shared {

// Scans once, holding sign and digit until a letter takes them as its coefficient, or a separator
// or the end of the line makes them the constant. For "-h+2k=3n" the first term becomes (-1, 2, 0,
// 3, 0); a blank text gives a count of 1 with all coefficients zero.
ReflectionConditionTerms rcparse(std::string_view text) {
  ReflectionConditionTerms r;
  const std::string line = shared::padded(text, 80);
  int t = 0;  // 0-based term
  int magnitude = 1;
  int sign = 1;
  bool pending = false;
  auto need_term = [&]() {
    // Called before each write into the terms, since a third separator has already moved t to 3,
    // past the array.
    if (t > 2) jobend("More than three conditions in one reflection-condition line: " + std::string(shared::trimmed(line)));
  };
  for (char c : line) {
    switch (c) {
      case '-':
        sign = -1;
        break;
      case 'h': case 'k': case 'l': case 'n': {
        need_term();
        const int j = c == 'h' ? 0 : c == 'k' ? 1 : c == 'l' ? 2 : 3;
        r.terms[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)] = sign * magnitude;
        magnitude = 1;
        sign = 1;
        pending = false;
        break;
      }
      case ';': case ',':
        if (pending) {
          need_term();
          r.terms[static_cast<std::size_t>(t)][4] = sign * magnitude;
        }
        magnitude = 1;
        sign = 1;
        pending = false;
        ++t;
        break;
      default:
        if (c >= '0' && c <= '9') {
          magnitude = c - '0';
          pending = true;
        }
        break;
    }
  }
  if (pending) {
    need_term();
    r.terms[static_cast<std::size_t>(t)][4] = sign * magnitude;
  }
  // A trailing separator counts one more, empty, term.
  r.count = t + 1;
  // Catches a third separator with nothing after it, a case that never reaches need_term.
  if (r.count > 3) jobend("More than three conditions in one reflection-condition line: " + std::string(shared::trimmed(line)));
  return r;
}

// The first match wins when the list repeats a species.
int spcnum(std::string_view name, const std::vector<std::string>& list, std::string_view where) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (shared::text_equal(name, list[i])) return static_cast<int>(i) + 1;
  const std::string message = "A bad chemical species name was input: " + shared::padded(name, 5);
  if (where.empty()) jobend(message);
  std::string known;
  for (const auto& s : list) known += (known.empty() ? "" : ", ") + std::string(shared::trimmed(s));
  jobend(message + std::string(where) + "; the species of the job are " + known);
}

std::string tabs_as_blanks(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

bool isapos(std::string_view line) {
  return shared::first_nonblank_char(line.substr(0, std::min<std::size_t>(line.size(), 80))) == '\'';
}

std::string intchr(int value) {
  if (value < 0) return "    ";
  if (value <= 9) return "(" + std::to_string(value) + ") ";
  if (value <= 99) return "(" + std::to_string(value) + ")";
  return "(**)";
}

SymOpMatrix l2con(std::string_view line) {
  // The last row's axis field covers offsets 72 to 75, so 76 characters keep every substr below
  // within the text.
  const std::string l = shared::padded(line, std::max<std::size_t>(line.size(), 76));
  SymOpMatrix m{};
  static constexpr const char* kAxes[3][2] = {{"+X", "-X"}, {"+Y", "-Y"}, {"+Z", "-Z"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t row = i + 1;
    // Each row has its axes at offset 24, 48 or 72 and its translation in the 8 characters just
    // before; "-X+Y" in the first row gives coefficients (-1, 1, 0).
    const std::string_view tokens = std::string_view(l).substr(24 * row, 4);
    for (std::size_t j = 0; j < 3; ++j) {
      if (tokens.find(kAxes[j][0]) != std::string_view::npos)
        m[i][j] = 1.0;
      else if (tokens.find(kAxes[j][1]) != std::string_view::npos)
        m[i][j] = -1.0;
    }
    const std::string field = l.substr(24 * row - 8, 8);
    double t = 0.0;
    const auto res = fortio::read_fmt(field, "(F8.6)", t);
    if (!res) jobend("Invalid translation '" + field + "' in the symmetry-operation line: " + std::string(shared::trimmed(l)));
    m[i][3] = t;
  }
  return m;
}

// Columns past 80 are cut off before the search, so text there is never found.
int nxtnb(std::string_view line, int start) {
  if (start < 1 || start > 80) return 0;
  return shared::first_nonblank_column(line.substr(0, std::min<std::size_t>(line.size(), 80)), start);
}

}  // namespace shared
