/*
 * Supplies the streams for messages and builds the text of records and output formats. The three
 * stream accessors share replaceable pointers, and report_line writes through them. The put
 * functions shape a record and hand it to the RecordFile, which save_intermediate finally saves to
 * a path. table_format picks between the fixed columns of a TableRecord and the formats of
 * ratio_format, depending on whether the values fit.
 */
#include "cifconv/intermediate.hpp"

#include <iostream>
#include <string>

#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

namespace {

// Null selects the standard stream. The pointers do not own their streams, so a stream set here
// must outlive its use or be reset to null first.
std::ostream* g_terminal = nullptr;
std::istream* g_terminal_input = nullptr;
std::ostream* g_error = nullptr;

}  // namespace

std::ostream& terminal() { return g_terminal ? *g_terminal : std::cout; }
void set_terminal(std::ostream* os) { g_terminal = os; }
std::istream& terminal_input() { return g_terminal_input ? *g_terminal_input : std::cin; }
void set_terminal_input(std::istream* is) { g_terminal_input = is; }
std::ostream& error_stream() { return g_error ? *g_error : std::cerr; }
void set_error_stream(std::ostream* os) { g_error = os; }

void report_stop(std::string_view reason) { report_line(reason); }

// Runs of blanks, tabs and line ends become one blank and the ends are trimmed, so the message
// stays on one line: "  BAD \n LINE " comes out as "BAD LINE".
void report_line(std::string_view text) {
  std::string line;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  line.resize(shared::len_trim(line));
  // Flushed first so that earlier terminal output comes before the message when both streams end
  // in the same place.
  terminal().flush();
  error_stream() << "tarsino: " << line << '\n';
  error_stream().flush();
}

// Any fault other than these three bounds gives an empty string.
std::string bound_fault(std::string_view file, std::string_view kind, const fortio::LoadedFile& loaded,
                        const fortio::ReadLimits& limits) {
  const std::string f(file), k(kind);
  switch (loaded.fault) {
    case fortio::LoadFault::too_many_lines:
      return f + " HAS MORE THAN " + std::to_string(limits.lines) + " LINES, THE MOST " + k + " MAY HAVE";
    case fortio::LoadFault::line_too_long:
      return "LINE " + std::to_string(loaded.line) + " OF " + f + " IS LONGER THAN " + std::to_string(limits.length) +
             " CHARACTERS, THE MOST A LINE OF " + k + " MAY HAVE";
    case fortio::LoadFault::too_large:
      // The shift by 20 gives whole megabytes, rounded down: 16777216 bytes print as 16.
      return f + " IS LARGER THAN " + std::to_string(limits.bytes >> 20) + " MB, THE MOST " + k + " MAY HAVE";
    default:
      return {};
  }
}

// The items "N" and 5 give a leading blank, N, the separating blank, then 5 right-aligned in 11
// columns.
std::string free_record(std::initializer_list<FreeItem> items) {
  std::string rec = " ";
  bool first = true;
  bool previous_text = false;
  for (const FreeItem& item : items) {
    const bool is_text = std::holds_alternative<std::string_view>(item);
    // List-directed output puts a blank separator between items, except between two
    // texts, which follow each other directly.
    if (!first && !(is_text && previous_text)) rec += ' ';
    if (is_text) {
      rec += std::get<std::string_view>(item);
    } else {
      std::string digits = std::to_string(std::get<int>(item));
      // Eleven columns hold the longest 32-bit integer, -2147483648, sign included.
      if (digits.size() < 11) rec.append(11 - digits.size(), ' ');
      rec += digits;
    }
    first = false;
    previous_text = is_text;
  }
  return rec;
}

// Writes the text as it stands, without the leading blank that put_free adds.
void put_text(fortio::RecordFile& f, std::string_view text) { f.write_record(std::string(text)); }

void put_free(fortio::RecordFile& f, std::string_view text) { f.write_record(free_record({text})); }

void put_free(fortio::RecordFile& f, int value) { f.write_record(free_record({value})); }

void put_phase_mark(fortio::RecordFile& f, int phase) {
  f.write_record(fortio::format_records(kPhaseMarkFormat, fortio::Items(kPhaseMark, phase)).at(0));
}

void put_count(fortio::RecordFile& f, int count) {
  f.write_record(fortio::format_records(kCountFormat, fortio::Items(count)).at(0));
}

namespace {
// Width, then decimals: kF105 stands for F10.5 and kF94 for F9.4.
constexpr RatioField kF94{9, 4}, kF105{10, 5}, kF104{10, 4}, kF124{12, 4}, kF83{8, 3};
}  // namespace

const TableRecord kCellRecord{"", 1, {kF105, kF105, kF105, kF104, kF104, kF104, kF124}};
// A head that is not empty must end in a comma, because table_format sets the first field directly
// after it.
const TableRecord kSiteRecord{"A,I3,", 13, {kF94, kF105, kF105, kF105, kF83}};
// Repeats the fields of kSiteRecord; change both lists together, or the s.u.s no longer match
// their values in width and decimals.
const TableRecord kSiteSuRecord{"12X,", 13, {kF94, kF105, kF105, kF105, kF83}};
const TableRecord kThermalRecord{
    "A,", 10, {kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF83}};
const TableRecord kThermalSuRecord{
    "9X,", 10, {kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF105, kF83}};

// v may be shorter than the record's fields but not longer. Two fitting values with kSiteRecord
// give "(A,I3,F9.4,F10.5)".
std::string table_format(const TableRecord& record, const std::vector<double>& v) {
  bool fits = true;
  for (std::size_t i = 0; i < v.size(); ++i)
    fits = fits && fortio::gives_number("(F" + std::to_string(record.fields[i].w) + "." +
                                            std::to_string(record.fields[i].d) + ")",
                                        v[i]);
  // One value that does not fit moves the whole record to ratio_format; substr(1) drops its
  // opening bracket, as the head already follows one.
  if (!fits) return "(" + std::string(record.head) + ratio_format(v, record.fields.data()).substr(1);
  std::string f = "(" + std::string(record.head);
  for (std::size_t i = 0; i < v.size(); ++i)
    f += (i == 0 ? "F" : ",F") + std::to_string(record.fields[i].w) + "." + std::to_string(record.fields[i].d);
  return f + ")";
}

// Each field is a blank plus an edit asked for w - 1 characters, so an F10.5 column keeps its ten
// places and neighbours stay apart. fields must hold at least as many entries as v.
std::string ratio_format(const std::vector<double>& v, const RatioField* fields) {
  std::string f = "(";
  for (std::size_t i = 0; i < v.size(); ++i)
    f += (i == 0 ? "1X," : ",1X,") + fortio::fixed_edit(v[i], fields[i].w - 1, fields[i].d);
  return f + ")";
}

// The result is the only sign of a failed save, so the caller has to check it.
bool save_intermediate(const fortio::RecordFile& f, const std::string& path) {
  return f.save_atomically(path);
}

}  // namespace cifconv
