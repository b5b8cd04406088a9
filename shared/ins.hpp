// The preprocessed control input: one record per surviving line of the control input,
// read in order by every control-input reader (with backspace by one record).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fortio/records.hpp"

namespace shared {

class Model;

// Where a record of the preprocessed copy came from: its line in the control input
// (1-based; 0 for a record the preprocessor made itself), that line's text, and the
// name of the assignment NAME = value it holds the value of (empty for other lines).
// `beyond` is what the line holds beyond column 80 that a longer line would have given
// its record (a value, a quoted text or a "/"), left to the reader to judge: a remark
// after a record complete within the 80 columns, a fault where the record goes on.
// `words_beyond` is what the line holds beyond column 80 when its record does not end
// within the 80 columns and that text is no remark begun by "#" or "!", whatever it is:
// for a reader whose record a word there would continue though it is no value (a term
// of a constraint, a reference of a cycle list).
struct InsOrigin {
  int line = 0;
  std::string text;
  std::string name;
  std::string beyond = {};
  std::string words_beyond = {};
};

// Largest number of control-input lines.
inline constexpr int kMaxInsLines = 100000;

// Columns of a control-input line: its records are read from the first 80, and a line
// may run to 150 (columns 81 to 150 hold remarks); a longer line stops the job.
inline constexpr int kInsDataColumns = 80;
inline constexpr int kMaxInsLineLength = 150;

// The lines of the control input file `path`, read within bounds (kMaxInsLines lines,
// each no longer than a record of the format layer, 64 MB in all), so that a file of
// nothing but line ends, or a device without end, costs no more than those; stops the
// job naming the file when it cannot be read or passes a bound.
std::vector<std::string> load_control_input(const std::string& path);

// "the control input NAME": how every message names the file.
std::string control_input(const shared::Model& m);

// "line N of the control input NAME": the one form in which a message names a line of
// the control input (a message that begins with it writes "The line N ..."), so that
// every stop reads alike and a user's script can find the line in any of them.
std::string ins_line(const shared::Model& m, int line);

// "line N of the control input NAME, "TEXT"" for line `line` whose text is `text`.
std::string ins_line_quoted(const shared::Model& m, int line, std::string_view text);

// "line N of the control input NAME: TEXT" for record `record` (0-based) of m.ins(),
// empty when its origin is unknown.
std::string ins_line_text(const shared::Model& m, std::size_t record);

// "line N of the control input NAME: TEXT" for line `line` (1-based) whose text is
// `text`, as ins_line_text writes it; for the preprocessor, which has no records yet.
std::string ins_line_text(const shared::Model& m, int line, std::string_view text);

}  // namespace shared
