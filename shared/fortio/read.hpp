// Fortran-style input: format-driven (fixed-column) reads and list-directed reads,
// from any source of records.
//
// A malformed value never aborts: the read returns ReadStatus::error with a message
// naming the value, and the caller turns it into the error stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fortio {

enum class ReadStatus { ok, end_of_file, error };

struct ReadResult {
  ReadStatus status = ReadStatus::ok;
  std::string message;  // for error: what was wrong, quoting the offending field
  // A list-directed read that ended: the unread text of its last record (what the read
  // skips), a repeat's values not taken written before it as "r*c".
  std::string rest = {};
  explicit operator bool() const { return status == ReadStatus::ok; }
};

// Anything that hands out records one at a time (a record file, a list of strings).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Next record into rec; false at end of file.
  virtual bool next_record(std::string& rec) = 0;
};

// A source over a fixed list of strings, for tests and for reading from one line.
class StringSource : public RecordSource {
 public:
  explicit StringSource(std::vector<std::string> recs) : recs_(std::move(recs)) {}
  bool next_record(std::string& rec) override {
    if (pos_ >= recs_.size()) return false;
    rec = recs_[pos_++];
    return true;
  }
  std::size_t position() const { return pos_; }

 private:
  std::vector<std::string> recs_;
  std::size_t pos_ = 0;
};

// A fixed-length, blank-padded text variable: reading stores exactly `length`
// characters into *str (padding or cutting as Fortran assignment does).
struct Chars {
  std::string* str;
  std::size_t length;
};

// One variable of an input list.
struct InItem {
  enum class Kind { Int32, Int64, Real64, Real32, Text, Logical };
  Kind kind;
  void* ptr;
  std::size_t length = 0;  // Text: declared length
};

class InItems {
 public:
  InItems() = default;
  template <class... Args>
  explicit InItems(Args&... args) { (add(args), ...); }

  void add(int& v) { items_.push_back({InItem::Kind::Int32, &v}); }
  void add(long long& v) { items_.push_back({InItem::Kind::Int64, &v}); }
  void add(double& v) { items_.push_back({InItem::Kind::Real64, &v}); }
  void add(float& v) { items_.push_back({InItem::Kind::Real32, &v}); }
  void add(bool& v) { items_.push_back({InItem::Kind::Logical, &v}); }
  // A std::string's current length is its declared length; an empty string takes the
  // field width (Aw) or the whole value (list-directed).
  void add(std::string& v) { items_.push_back({InItem::Kind::Text, &v, v.size()}); }
  // By value only: a second overload taking const Chars& would make every call ambiguous.
  void add(Chars c) { items_.push_back({InItem::Kind::Text, c.str, c.length}); }
  template <class T>
  void add(std::vector<T>& v) { for (auto& x : v) add(x); }
  // Room for n items in all: a list of thousands is then built without being moved.
  void reserve(std::size_t n) { items_.reserve(n); }

  const std::vector<InItem>& items() const { return items_; }

 private:
  std::vector<InItem> items_;
};

// READ(unit, fmt) list: fixed columns as the format gives them; blanks in numeric
// fields are ignored (a blank field reads as zero; BZ reads them as zeros); Fw.d
// without a point in the field implies d decimals; records are taken from src as the
// format asks for them, and a short record reads as if padded with blanks. A malformed
// format, a character constant in it, or an edit descriptor that does not suit its
// item gives ReadStatus::error (nothing is thrown); end_of_file when src runs out.
ReadResult read_formatted(RecordSource& src, std::string_view fmt, const InItems& items);

// READ of one record already in hand, e.g. read_formatted_record(line, "(I5,F10.3)", n, x).
ReadResult read_formatted_record(std::string_view record, std::string_view fmt, const InItems& items);

template <class... Args>
ReadResult read_fmt(std::string_view record, std::string_view fmt, Args&&... args) {
  InItems items;
  (items.add(args), ...);
  return read_formatted_record(record, fmt, items);
}

// The conversion of one value's text (no blanks around it) to a variable, as
// list-directed input does it; usable by any reader. An integer is an optional sign and
// digits; a real has the Fortran forms (1, 1., .5, 1.5e3, 1.5D-3, 1.5-3) and underflows
// to zero; a logical is T or F after an optional point. A malformed or out-of-range
// value gives ReadStatus::error with a message quoting the text, and `out` unchanged.
ReadResult read_integer_text(std::string_view text, int& out);
ReadResult read_integer_text(std::string_view text, long long& out);
ReadResult read_real_text(std::string_view text, double& out);
ReadResult read_real_text(std::string_view text, float& out);
ReadResult read_logical_text(std::string_view text, bool& out);

// Whether one word of a list (no blanks in it) is a number as a list-directed read takes
// it, a repeat count before it ("3*120") included.
bool is_number_text(std::string_view word);

// READ(unit, *) list: values separated by blanks or commas; a null value (two commas)
// leaves its variable unchanged; "/" ends the read leaving the rest unchanged; r*c
// repeats c, r* repeats null; texts may be quoted with ' or "; a read that needs more
// values goes on to the next record; what is left of the last record is skipped.
// End of file before the first value gives end_of_file; so does end of file before the
// list is complete, the values read so far staying assigned. An integer item refuses a
// value with a decimal point or exponent ("10.00"); an out-of-range value is an error.
ReadResult read_list(RecordSource& src, const InItems& items);

template <class... Args>
ReadResult read_list_from(RecordSource& src, Args&&... args) {
  InItems items;
  items.reserve(sizeof...(Args));
  (items.add(args), ...);
  return read_list(src, items);
}

}  // namespace fortio
