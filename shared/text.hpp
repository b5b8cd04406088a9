// Fixed-length, blank-padded text values as the control input and the listing use them.
#pragma once

#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace shared {

// Assignment to a text of `length` characters: pads with blanks or cuts.
inline std::string padded(std::string_view s, std::size_t length) {
  std::string r(s.substr(0, std::min(s.size(), length)));
  r.resize(length, ' ');
  return r;
}

// Length without trailing blanks.
inline std::size_t len_trim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

inline std::string_view trimmed(std::string_view s) { return s.substr(0, len_trim(s)); }

// Comparison as blank-padded texts: the shorter one counts as padded with blanks.
inline bool text_equal(std::string_view a, std::string_view b) { return trimmed(a) == trimmed(b); }

// The shortest text that reads back as the value, for messages that quote an input value.
inline std::string shortest_text(double v) {
  std::array<char, 32> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

}  // namespace shared
