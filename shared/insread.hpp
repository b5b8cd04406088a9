// Reading the preprocessed control input: whole lines and free-format records, with
// every failure ending the job through the error stop with a message naming what was
// being read.
#pragma once

#include <string>
#include <string_view>

#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/named_records.hpp"
#include "shared/fortio/read.hpp"

namespace shared {

class Model;

// One record read whole as 80 characters, blank-padded. The control input ending
// here stops the job with a message naming `what`.
std::string read_line(shared::Model& m, std::string_view what);

// Like read_line, but returns false at the end of the control input.
bool read_line_or_eof(shared::Model& m, std::string& line);

// read_line and read_line_or_eof for a look at a line that is put back (backsp) or
// passed over before a reader takes it: what the line holds beyond column 80 is not
// judged here. read_line and read_line_or_eof take the line whole, so text beyond
// column 80 that a longer line would have given it stops the job there.
std::string look_at_line(shared::Model& m, std::string_view what);
bool look_at_line_or_eof(shared::Model& m, std::string& line);

// The stop for line `line` of the control input, whose text beyond column 80 (`tail`)
// a record would have read.
[[noreturn]] void refuse_beyond(const shared::Model& m, int line, std::string_view tail);

// The same stop for record `record` (0-based) of m.ins() when its line holds beyond
// column 80 what a longer line would have given the record (InsOrigin::beyond); unlike
// refuse_beyond it returns when the line holds nothing such. For a reader that reads
// its lines with look_at_line and knows where its record is complete: a line it runs on
// from is judged, the line that completes the record is not.
void check_beyond(const shared::Model& m, std::size_t record);

// One free-format read (it may run on over several records). A malformed value stops
// the job naming `what` and the value; the end of the control input before the first
// value stops it too, since every such record is required. So does a last line that
// holds more values than the read takes (they would be lost, and the next record read
// from the wrong line), unless `whole_lines` is false: a list ended by "/" whose reader
// names its own run-on.
void read_values(shared::Model& m, std::string_view what, const fortio::InItems& items, bool whole_lines = true);

template <class... Args>
void read_record(shared::Model& m, std::string_view what, Args&&... args) {
  fortio::InItems items;
  (items.add(args), ...);
  read_values(m, what, items);
}

// A record whose values may be given as NAME = value lines (shared/named_records.hpp),
// read by position as read_record reads it. A value that came from an assignment of a
// name belonging to a record, but not to this place of this one, stops the job naming
// the line, the name found and the name expected, so that lines in the wrong order are
// never read for one another; any other name is the user's label and is taken.
void read_values_named(shared::Model& m, const NamedRecord& record, const fortio::InItems& items);

template <const NamedRecord& record, class... Args>
void read_named(shared::Model& m, Args&&... args) {
  static_assert(record.size() == sizeof...(Args), "a named record reads one value for each of its names");
  fortio::InItems items;
  (items.add(args), ...);
  read_values_named(m, record, items);
}

// The stop for a value with a point or an exponent given under a name beginning with I
// to N where an integer is taken: `place` is "line N of the control input NAME: TEXT",
// `use` what takes the integer ("a condition tests it").
std::string integer_name_message(std::string_view value, std::string_view place, std::string_view name,
                                 std::string_view use);

// " (line N of the control input NAME: TEXT)" for the line the value `name` was read
// from by read_named (or that its reader noted in value_records), empty when that is
// not known.
std::string value_line(const shared::Model& m, std::string_view name);

// "The line N of the control input NAME, "TEXT", gives X where EXPECTED expected" for a
// record (0-based) that holds an assignment X = value; `expected` is, for instance,
// "R12 is".
std::string misplaced_line(const shared::Model& m, std::size_t record, std::string_view expected);

// " (line N of the control input NAME: TEXT)" for the record read last, empty when
// none was read or its origin is unknown.
std::string last_line(const shared::Model& m);

// " (line N of the control input NAME: TEXT)" for the line that gave value k (0-based)
// of a free-format read that began at record `first` (read_values), empty when that is
// not known: the value of one phase in a record of one value per phase.
std::string read_value_line(const shared::Model& m, std::size_t first, int k);

// "line N of the control input NAME" for the parameter line that begins with `label`
// (as the label table keeps it), empty when no such line is known.
std::string label_line(const shared::Model& m, std::string_view label);
// The number of that line, 0 when it is not known.
int label_line_number(const shared::Model& m, std::string_view label);

// "label GAUSS, line 27 of the control input job.ins" for the parameter line that holds
// parameter i (without the line when it is not known), empty when no label holds it.
std::string parameter_place(const shared::Model& m, int i);

// "the 25 characters of its field" for a text of the control input held in a field of
// `width` bytes; a text with letters outside ASCII is told that each takes two to four.
std::string field_width_text(std::string_view text, std::size_t width);

// The error stop for a value read by read_named that the job cannot take: `message`,
// followed by the line the value came from.
[[noreturn]] void refuse_value(const shared::Model& m, std::string_view name, std::string_view message);

// Puts the line just read back in front of the read position, so that the next read
// returns it again.
void backsp(shared::Model& m, const std::string& line);

// Whether an 80-column line closes a block ("}" in column 1).
inline bool is_block_end(std::string_view line) { return !line.empty() && line.front() == '}'; }

}  // namespace shared
