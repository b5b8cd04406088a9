// A value text as the tests compare it: from its first non-blank, trailing blanks dropped.
#pragma once

#include <string>

#include "cifconv/su.hpp"

namespace cifconv_test {

inline std::string trimmed(const cifconv::ValueText& t) {
  std::string s = t.from_first();
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace cifconv_test
