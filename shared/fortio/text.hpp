// Text helpers of VORNIK and the converter alike: fixed-length, blank-padded texts as
// the control input and the listing hold them, blanks, digits and letter case. A blank
// is the space character; a tab is not one.
// They belong to the shared layer (namespace shared, as its callers name them) but
// stand in the fortio folder because the converter may include from shared/fortio
// alone: here both programs reach the one copy.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

// Assignment to a text of `length` characters: pads with blanks or cuts.
inline std::string padded(std::string_view s, std::size_t length) {
  std::string r(s.substr(0, std::min(s.size(), length)));
  r.resize(length, ' ');
  return r;
}

// Characters of a UTF-8 text: each byte but a continuation byte (10xxxxxx) begins one,
// so a byte that is not UTF-8 counts as a character of its own.
inline std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The longest start of s of at most `bytes` bytes that ends at a character: a cut never
// falls inside a UTF-8 letter (a split letter is no text, and a CIF gets "?" for it).
inline std::string_view whole_chars(std::string_view s, std::size_t bytes) {
  if (bytes >= s.size()) return s;
  while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80) --bytes;
  return s.substr(0, bytes);
}

// A field of `bytes` columns (bytes) for an output line, as `padded` but cut at a whole
// character: a label in UTF-8 cut for a fixed-width field of a listing or a file loses
// the letter that does not fit whole, and blanks fill its place, so the line stays text
// and every later column stays where it was. (Input keeps `padded`'s plain cut, so that
// what it matches against is not changed.)
inline std::string padded_whole(std::string_view s, std::size_t bytes) { return padded(whole_chars(s, bytes), bytes); }

// A text of `length` characters, as `padded` in characters: cut at a character or
// padded with blanks.
inline std::string padded_chars(std::string_view s, std::size_t length) {
  std::size_t bytes = 0;
  for (std::size_t n = 0; bytes < s.size() && n < length; ++n)
    do ++bytes;
    while (bytes < s.size() && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80);
  std::string r(s.substr(0, bytes));
  r.append(length - std::min(length, char_count(r)), ' ');
  return r;
}

// A label field of a fixed-column table: the label cut at a whole character within
// `bytes` bytes, as `padded_whole`, but filled with blanks to `bytes` characters, so
// that a row with letters outside ASCII stands in the columns of the others (an ASCII
// label gives `padded_whole`'s field).
inline std::string label_column(std::string_view s, std::size_t bytes) {
  return padded_chars(whole_chars(s, bytes), bytes);
}

// Length without trailing blanks.
inline std::size_t len_trim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Without trailing blanks, as Fortran's TRIM: leading blanks stay.
inline std::string_view trimmed(std::string_view s) { return s.substr(0, len_trim(s)); }

// Without leading and trailing blanks.
inline std::string stripped(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// Comparison as blank-padded texts: the shorter one counts as padded with blanks.
inline bool text_equal(std::string_view a, std::string_view b) { return trimmed(a) == trimmed(b); }

// Nothing but blanks (an empty text too).
inline bool is_blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Column (from 1) of the first non-blank character at or after column `from` (1 or
// more), 0 when there is none.
inline int first_nonblank_column(std::string_view s, int from = 1) {
  if (from < 1 || static_cast<std::size_t>(from) > s.size()) return 0;
  const std::size_t p = s.find_first_not_of(' ', static_cast<std::size_t>(from - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// The first non-blank character, a blank when there is none.
inline char first_nonblank_char(std::string_view s) {
  const std::size_t p = s.find_first_not_of(' ');
  return p == std::string_view::npos ? ' ' : s[p];
}

// One or more decimal digits and nothing else.
inline bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A lower-case letter in upper case; any other character as it is.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The shortest text that reads back as the value, for messages that quote an input value
// or name a value that is not finite ("nan", "inf", "-inf": a NaN has no sign to show).
// With `digits` (1 or more), the shortest text of the value rounded to that many
// significant digits, for a value computed from the input's ("0.1", "1.23457e-07").
inline std::string shortest_text(double v, int digits = 0) {
  if (std::isnan(v)) return "nan";
  std::array<char, 40> buf{};
  const auto r = digits > 0
                     ? std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general, digits)
                     : std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

// The items as a message lists them: "a", "a and b", "a, b and c".
inline std::string spoken_list(const std::vector<std::string>& items) {
  std::string list;
  for (std::size_t n = 0; n < items.size(); ++n)
    list += (n == 0 ? "" : n + 1 == items.size() ? " and " : ", ") + items[n];
  return list;
}

}  // namespace shared
