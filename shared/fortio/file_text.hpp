// The text of a file another program reads. Fortran fills a field too narrow for its
// number with asterisks (and prints Infinity or NaN for a value that is no number): in
// a listing that is a sign for the reader, but in a file another program reads it is a
// datum lost. A writer of such a file formats the file's whole text into a FileText,
// which keeps the first number it was given that a field could not take; the writer
// refuses the file, instead of writing it, when there is one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/fortio/format.hpp"

namespace fortio {

// A number a field could not give.
struct FieldOverflow {
  std::string value;       // the value in its shortest text ("99999999999", "1e+30", "nan")
  std::string descriptor;  // its edit descriptor ("F11.5", "I7")
  std::string format;      // the whole format text
  std::size_t item = 0;    // its place in the statement's list, from 0
};

class FileText {
 public:
  // WRITE(text, fmt) items: the statement's records appended, each followed by '\n'. On
  // a format error the text is left as it was.
  void write_items(std::string_view fmt, const Items& items);
  template <class... Args>
  void write(std::string_view fmt, const Args&... args) {
    write_items(fmt, Items(args...));
  }
  // The first record of the statement, returned for the caller to place in a line it
  // puts into this text: its numbers count as this text's.
  std::string record(std::string_view fmt, const Items& items);
  // Text that holds no formatted number (a fixed line, a name, a command), as it stands.
  void put(std::string_view plain) { text_ += plain; }
  // A part formatted apart (a block of records made on another thread), after what this
  // text holds: its first unprintable number counts unless this text has one already.
  void append(const FileText& part);

  const std::string& str() const { return text_; }
  // The first number of the text, in the text's order, that its field could not give.
  const std::optional<FieldOverflow>& first_unprintable() const { return first_; }

 private:
  std::string text_;
  std::optional<FieldOverflow> first_;
};

}  // namespace fortio
