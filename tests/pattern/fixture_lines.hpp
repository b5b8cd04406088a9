// The fixtures under tests/pattern/data that tools/gen_pattern_fixtures.py writes:
// whitespace-separated values, one record a line, "#" lines for comments.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/read_file.hpp"

namespace pattern_test {

// The lines of fixture `name`, comment and empty lines left out.
inline std::vector<std::string> fixture_lines(const std::string& name) {
  std::istringstream in(test_support::read_file(std::string(VORNIK_TEST_DIR) + "/pattern/data/" + name));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// The numbers of a line after its first `skip` fields.
inline std::vector<double> numbers(const std::string& line, int skip = 0) {
  std::istringstream fields(line);
  std::string word;
  for (int i = 0; i < skip; ++i) fields >> word;
  std::vector<double> v;
  for (double x = 0.0; fields >> x;) v.push_back(x);
  return v;
}

}  // namespace pattern_test
