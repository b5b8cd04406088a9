// The preprocessed control input: one record per surviving line of the control input,
// read in order by every control-input reader (with backspace by one record).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/fortio/records.hpp"

namespace shared {

class Model;

// Where a record of the preprocessed copy came from: its line in the control input
// (1-based; 0 for a record the preprocessor made itself), that line's text, and the
// name of the assignment NAME = value it holds the value of (empty for other lines).
struct InsOrigin {
  int line = 0;
  std::string text;
  std::string name;
};

// "line N of the control input NAME: TEXT" for record `record` (0-based) of m.ins(),
// empty when its origin is unknown.
std::string ins_line_text(const shared::Model& m, std::size_t record);

}  // namespace shared
