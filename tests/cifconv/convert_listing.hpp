// A listing converted in memory by the reader and the writer, as tarsino converts it,
// with the clock fixed and the terminal and standard error caught.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "tests/cifconv/cif_syntax.hpp"

namespace cifconv_test {

struct Converted {
  std::vector<std::string> cif;
  std::map<std::string, std::vector<std::string>> items;  // block name + data name -> values
  std::string terminal;  // the terminal lines and the standard-error lines
  bool ok = false;
};

inline Converted convert_listing(const std::vector<std::string>& listing_lines) {
  setenv("DATABASE", (std::string(VORNIK_SOURCE_DIR) + "/data/").c_str(), 1);
  std::ostringstream term;
  cifconv::set_terminal(&term);
  cifconv::set_error_stream(&term);
  cifconv::set_date_time_for_tests("2026-12-14 10:15");
  Converted c;
  fortio::RecordFile listing(listing_lines), tmp, cif;
  int success = 0;
  cifconv::readlst(listing, tmp, success);
  if (success == 1) {
    tmp.rewind();
    int answer = 1;
    try {
      cifconv::writecif(listing, cif, tmp, answer);
      c.ok = true;
    } catch (const cifconv::ProgramStop&) {
    }
  }
  cifconv::set_terminal(nullptr);
  cifconv::set_error_stream(nullptr);
  cifconv::set_date_time_for_tests("");
  c.terminal = term.str();
  c.cif = cif.records();
  EXPECT_EQ(cif_syntax_fault(c.cif, &c.items), "");
  return c;
}

}  // namespace cifconv_test
