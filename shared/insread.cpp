#include "shared/insread.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <vector>

#include "shared/files.hpp"
#include "shared/fortio/format_parse.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/fortio/text.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"

namespace shared {

namespace {

// The number of values a free-format record holds for a read (a "/" ends it; r*v is r
// values; an empty place between two commas is one), as the list-directed read takes
// them. `slash` (when given) tells whether a "/" ended the record.
int values_in(std::string_view rec, bool* slash = nullptr) {
  if (slash != nullptr) *slash = false;
  int n = 0;
  bool after_value = false;  // a separator comma after a value is not an empty value
  std::size_t i = 0;
  while (i < rec.size()) {
    const char c = rec[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == ',') {
      if (!after_value) ++n;
      after_value = false;
      ++i;
    } else if (c == '/') {
      if (slash != nullptr) *slash = true;
      break;
    } else if (c == '\'' || c == '"') {
      const std::size_t close = rec.find(c, i + 1);
      i = close == std::string_view::npos ? rec.size() : close + 1;
      ++n;
      after_value = true;
    } else {
      const std::size_t end = rec.find_first_of(" \t,/", i);
      const std::string_view word = rec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      const std::size_t star = word.find('*');
      int count = 1;
      if (star != std::string_view::npos && star > 0 && star < 7 &&
          word.substr(0, star).find_first_not_of("0123456789") == std::string_view::npos)
        count = std::stoi(std::string(word.substr(0, star)));
      n += count;
      after_value = true;
      i = end == std::string_view::npos ? rec.size() : end;
    }
  }
  return n;
}

// The alternatives of one expected name ("NC|NCONS").
std::vector<std::string_view> split_names(std::string_view alternatives) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = alternatives.find('|', start);
    out.push_back(alternatives.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return out;
    start = bar + 1;
  }
}

// The names of a record's values, in order.
std::vector<std::string_view> names_of(const NamedRecord& record) {
  std::vector<std::string_view> out;
  record.each_name([&out](std::string_view name) { out.push_back(name); });
  return out;
}

// A name as values are known by: "NFPX(2)" is a value of NFPX.
std::string_view name_of(std::string_view word) { return word.substr(0, word.find('(')); }

bool accepts(std::string_view expected, std::string_view found) {
  expected = name_of(expected);
  std::size_t i = 0;
  while (i <= expected.size()) {
    const std::size_t e = expected.find('|', i);
    if (expected.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i) == found) return true;
    if (e == std::string_view::npos) break;
    i = e + 1;
  }
  return false;
}

}  // namespace

std::vector<std::string> load_control_input(const std::string& path) {
  constexpr fortio::ReadLimits kLimits{static_cast<std::size_t>(kMaxInsLines), fortio::detail::kMaxRecord,
                                       std::size_t{64} << 20};
  auto loaded = fortio::RecordFile::load(path, kLimits);
  switch (loaded.fault) {
    case fortio::LoadFault::none:
      return loaded.file->records();
    case fortio::LoadFault::cannot_read:
      jobend("Cannot open the control input file: " + path);
    case fortio::LoadFault::too_many_lines:
      jobend("Too many lines in *.ins: at most " + std::to_string(kMaxInsLines) + " lines are read");
    default:
      jobend(bound_message("the control input file " + path, loaded, kLimits));
  }
}

std::string ins_line_text(const shared::Model& m, std::size_t record) {
  const auto& o = m.ins_origins();
  if (record >= o.size() || o[record].line == 0) return {};
  return ins_line_text(m, o[record].line, o[record].text);
}

std::string control_input(const shared::Model& m) {
  return "the control input " + std::string(trimmed(m.job_start().insnam));
}

std::string ins_line(const shared::Model& m, int line) {
  return "line " + std::to_string(line) + " of " + control_input(m);
}

std::string ins_line_quoted(const shared::Model& m, int line, std::string_view text) {
  return ins_line(m, line) + ", \"" + std::string(text) + "\"";
}

std::string ins_line_text(const shared::Model& m, int line, std::string_view text) {
  return ins_line(m, line) + ": " + std::string(text);
}

namespace {

// A read takes the values it needs and drops the rest of its last line, so values
// given there for the next record would be lost and every later record read one line
// early: the job stops naming the line instead. `first` to `last` are the records the
// read took, `wanted` the number of values it reads.
void refuse_extra_values(const shared::Model& m, std::string_view what, std::size_t first, std::size_t last, int wanted) {
  if (wanted == 0 || last >= m.ins().records().size()) return;
  int before = 0;  // values on the lines before the last
  for (std::size_t r = first; r < last; ++r) before += values_in(m.ins().records()[r]);
  const int given = values_in(m.ins().records()[last]);
  const int expected = wanted - before;
  if (given <= expected) return;
  const auto& o = m.ins_origins();
  const std::string line = last < o.size() && o[last].line > 0
                               ? "The " + ins_line_quoted(m, o[last].line, o[last].text) + ","
                               : "A line of " + std::string(what) + ",";
  const std::string rest = first == last ? std::string(what) : "the rest of " + std::string(what);
  jobend(line + " gives " + std::to_string(given) + " values where " + rest + " takes " + std::to_string(expected) +
         ": each record begins on a line of its own");
}

// A read that fails on a line after its first may have run on because a line before
// gave too few values: "; line 16 of the control input job.ins, "TEXT", gives 11 values
// where the phase line takes 12, so the read ran on into the line after it", empty
// when the lines before the last held all the values (a record run on by design).
std::string short_lines(const shared::Model& m, std::string_view what, std::size_t first, std::size_t last,
                        int wanted) {
  if (last <= first || last > m.ins().records().size()) return {};
  int before = 0;
  for (std::size_t r = first; r < last; ++r) before += values_in(m.ins().records()[r]);
  if (before >= wanted) return {};
  const auto& o = m.ins_origins();
  if (last - 1 >= o.size() || o[last - 1].line == 0) return {};
  const std::string where = ins_line_quoted(m, o[last - 1].line, o[last - 1].text);
  const std::string lines = last - first == 1 ? where : "the lines up to " + where;
  return "; " + lines + ", " +
         (last - first == 1 ? "gives " : "give ") + std::to_string(before) + (before == 1 ? " value" : " values") +
         " where " + std::string(what) + " takes " + std::to_string(wanted) +
         ", so the read ran on into the next line: is a value missing?";
}

// Whether record `r` is the value of an assignment to a name beginning with I to N
// that holds a point or an exponent: the preprocessor leaves the integer rule to the
// reader then, as the record may read a real there.
bool real_for_integer_name(const shared::Model& m, std::size_t r) {
  const auto& o = m.ins_origins();
  if (r >= o.size() || o[r].name.empty() || std::string_view("IJKLMN").find(o[r].name.front()) == std::string_view::npos)
    return false;
  return r < m.ins().records().size() && m.ins().records()[r].find_first_of(".Ee") != std::string::npos;
}

// For a line that failed as values but is written like an assignment whose name is no
// name (NFPX(1) = 32, nbeam = 1), so that the preprocessor took it for values: the
// rule for names, with the name mended; empty for any other line.
std::string not_a_name(std::string_view text) {
  constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@";
  const std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos || std::isalpha(static_cast<unsigned char>(text[b])) == 0) return {};
  const std::size_t e = std::min(text.find_first_of(" \t=", b), text.size());
  const std::size_t eq = text.find_first_not_of(" \t", e);
  if (eq == std::string_view::npos || text[eq] != '=') return {};
  // The value must start as an assignment's does (not so a constraint A(O1,2)=A(O2,2)).
  const std::size_t v = text.find_first_not_of(" \t", eq + 1);
  if (v == std::string_view::npos || std::string_view("0123456789+-.'").find(text[v]) == std::string_view::npos)
    return {};
  const std::string_view name = text.substr(b, e - b);
  const bool capital = name.front() >= 'A' && name.front() <= 'Z';
  if (capital && name.find_first_not_of(kNameChars) == std::string_view::npos) return {};
  std::string mended;
  for (const char c : name) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kNameChars.find(u) != std::string_view::npos) mended += u;
  }
  std::string_view rest = text.substr(eq);
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  std::string example;
  if (!mended.empty() && mended.front() >= 'A' && mended.front() <= 'Z')
    example = " (" + mended + " " + std::string(trimmed(rest)) + ", say)";
  return ": " + std::string(name) + " is no name, so the line was read as values: the name of a NAME = value line "
         "begins with a capital letter and holds capital letters, digits and \"@\" only" + example;
}

// A line the preprocessor left as values whose first word is written as a name followed
// by "=" alone or by a number (NCYCL =, NCYCL 30): a NAME = value line gone wrong. `name`
// is empty for any other line; `rest` is what follows the name, remark cut.
struct BrokenAssignment {
  std::string_view name;
  std::string_view rest;
};

BrokenAssignment broken_assignment_form(std::string_view text) {
  constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@";
  const std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos || text[b] < 'A' || text[b] > 'Z') return {};
  const std::size_t e = std::min(text.find_first_of(" \t=", b), text.size());
  const std::string_view name = text.substr(b, e - b);
  if (name.find_first_not_of(kNameChars) != std::string_view::npos) return {};
  std::string_view rest = text.substr(e);
  rest = trimmed(rest.substr(0, std::min(rest.find('#'), rest.size())));
  const std::size_t r = rest.find_first_not_of(" \t");
  if (r == std::string_view::npos) return {};
  rest = rest.substr(r);
  if (rest.front() == '=') return {name, rest};
  const std::size_t w = std::min(rest.find_first_of(" \t"), rest.size());
  if (!fortio::is_number_text(rest.substr(0, w))) return {};
  return {name, rest};
}

// For a line that failed as values on its first word, where the line is a NAME = value
// line gone wrong: the line was read as values and the read stopped on the name; empty
// for any other line.
std::string broken_assignment(std::string_view text, std::string_view failure) {
  const auto [name, rest] = broken_assignment_form(text);
  if (name.empty() || failure.find("'" + std::string(name) + "'") == std::string_view::npos) return {};
  const std::string rule = ", so the line was read as values: an assignment is NAME = value";
  if (rest.front() == '=') {
    // A word there is a value written so that no record can take it (nan, inf, a word).
    const std::size_t v = rest.find_first_not_of(" \t", 1);
    if (v == std::string_view::npos) return ": a value is missing after '='" + rule;
    const std::string_view after = rest.substr(v);
    const std::string value(after.substr(0, std::min(after.find_first_of(" \t"), after.size())));
    return ": " + value + " after '=' is not a number" + rule +
           ", with a number (digits, a sign, a point and an exponent) or a text in apostrophes as the value";
  }
  return ": '=' is missing after " + std::string(name) + rule + " (" + std::string(name) + " = " + std::string(rest) +
         ", say)";
}

}  // namespace

std::string describe(const NamedRecord& record) {
  std::string shown;
  for (const auto word : names_of(record)) {
    if (!shown.empty()) shown += ' ';
    shown += word.substr(0, word.find('|'));
  }
  return std::string(record.title) + " " + shown + (record.note.empty() ? "" : " (" + std::string(record.note) + ")");
}

bool names_a_record_value(std::string_view name) {
  for (const auto* record : records::kAll)
    for (const auto word : names_of(*record))
      if (accepts(word, name)) return true;
  return false;
}

std::string integer_name_message(std::string_view value, std::string_view place, std::string_view name,
                                 std::string_view use) {
  // "An real value" is kept as it reads: users' scripts match the message's start.
  return "An real value is input for an integer variable: " + std::string(trimmed(value)) +
         (place.empty() ? std::string() : " (" + std::string(place) + ")") + ": " + std::string(use) + ", so " +
         std::string(name) +
         " takes a whole number, without a point or an exponent (a name beginning with I to N holds an integer "
         "where one is read or tested; a real value is taken under any name where its record reads a real)";
}

namespace {

// "line N of the control input NAME goes on beyond column 80, ...": the stop's text for
// line `line`, whose text beyond column 80 (`tail`) a record would have read.
std::string beyond_text(const shared::Model& m, int line, std::string_view tail) {
  return ins_line(m, line) + " goes on beyond column 80, where only remarks stand, with \"" + std::string(tail) +
         "\": a value or \"/\" there is not read (continue the record on the next line, or begin a remark with "
         "\"#\")";
}

}  // namespace

void refuse_beyond(const shared::Model& m, int line, std::string_view tail) {
  jobend("The " + beyond_text(m, line, tail));
}

void check_beyond(const shared::Model& m, std::size_t record) {
  const auto& o = m.ins_origins();
  if (record < o.size() && !o[record].beyond.empty()) refuse_beyond(m, o[record].line, o[record].beyond);
}

bool look_at_line_or_eof(shared::Model& m, std::string& line) {
  std::string rec;
  if (!m.ins().next_record(rec)) return false;
  line = shared::padded(rec, 80);
  return true;
}

bool read_line_or_eof(shared::Model& m, std::string& line) {
  if (!look_at_line_or_eof(m, line)) return false;
  check_beyond(m, m.ins().position() - 1);
  return true;
}

std::string look_at_line(shared::Model& m, std::string_view what) {
  std::string line;
  if (!look_at_line_or_eof(m, line))
    jobend("The control input ended before " + std::string(what) + " was read");
  return line;
}

std::string read_line(shared::Model& m, std::string_view what) {
  std::string line;
  if (!read_line_or_eof(m, line))
    jobend("The control input ended before " + std::string(what) + " was read");
  return line;
}

void read_values(shared::Model& m, std::string_view what, const fortio::InItems& items, bool whole_lines) {
  const std::size_t first = m.ins().position();
  const auto r = fortio::read_list(m.ins(), items);
  // The record the read stopped in: the last one it took.
  const std::size_t last = m.ins().position() > first ? m.ins().position() - 1 : first;
  const std::string where = ins_line_text(m, last);
  const std::string at = where.empty() ? std::string() : " (" + where + ")";
  // A line the read ran on from was short of values at column 80: what stands beyond it
  // would have been read. After the last line the read took, it is a remark.
  for (std::size_t rec = first; rec < last; ++rec) check_beyond(m, rec);
  switch (r.status) {
    case fortio::ReadStatus::ok:
      if (whole_lines) refuse_extra_values(m, what, first, last, static_cast<int>(items.items().size()));
      return;
    case fortio::ReadStatus::end_of_file: {
      // The last line read was short of values at column 80 too, where the file ended:
      // name it, as the stop names it mid-file.
      const std::string ended = "The control input ended before " + std::string(what) + " was read";
      const auto& o = m.ins_origins();
      if (last < o.size() && last < m.ins().position() && !o[last].beyond.empty())
        jobend(ended + "; " + beyond_text(m, o[last].line, o[last].beyond));
      jobend(ended);
    }
    case fortio::ReadStatus::error:
      if (r.message.starts_with("invalid integer value") && real_for_integer_name(m, last))
        jobend(integer_name_message(m.ins().records()[last], where, m.ins_origins()[last].name,
                                    std::string(what) + " reads an integer there"));
    {
      // A line meant as NAME = value is the cause, whatever the lines before it gave.
      std::string name = last < m.ins_origins().size() ? not_a_name(m.ins_origins()[last].text) : std::string();
      if (name.empty() && last < m.ins_origins().size())
        name = broken_assignment(m.ins_origins()[last].text, r.message);
      jobend("Invalid value in " + std::string(what) + ": " + r.message + at +
             (name.empty() ? short_lines(m, what, first, last, static_cast<int>(items.items().size())) : name));
    }
  }
  jobend("Invalid value in " + std::string(what) + at);
}

void read_values_named(shared::Model& m, const NamedRecord& record, const fortio::InItems& items) {
  const std::string what = describe(record);
  const std::size_t first = m.ins().position();
  const auto expected = names_of(record);
  const auto& origins = m.ins_origins();
  const auto& records = m.ins().records();
  // The names on the lines the read will take are judged before it: a name is the
  // user's label for the value at its place, but one that names a value of a record
  // elsewhere says the lines are read for others, and so names the line to mend before
  // a value of the wrong kind stops the read on a later one (R12 given twice once had
  // the read stop on CTHM's line, which was right).
  std::size_t item = 0;
  for (std::size_t r = first; r < records.size() && r < origins.size() && item < expected.size(); ++r) {
    const auto& o = origins[r];
    // A NAME = value line gone wrong is read as values and stops the read on its own
    // line: the named lines after it stand one place late for that reason only.
    if (o.name.empty() && !broken_assignment_form(o.text).name.empty()) break;
    if (!o.name.empty() && !accepts(expected[item], o.name) && names_a_record_value(o.name)) {
      std::string want(expected[item]);
      for (auto& c : want)
        if (c == '|') c = '/';
      jobend(misplaced_line(m, r, want + " is") + " (" + what + ")");
    }
    bool slash = false;
    item += static_cast<std::size_t>(o.name.empty() ? values_in(records[r], &slash) : 1);
    if (slash) break;
  }
  read_values(m, what, items);
  item = 0;
  for (std::size_t r = first; r < m.ins().position() && r < origins.size() && item < expected.size(); ++r) {
    const auto& o = origins[r];
    const auto count = static_cast<std::size_t>(o.name.empty() ? values_in(m.ins().records()[r]) : 1);
    // Where each value came from, for a later check of the value to name its line.
    for (std::size_t k = item; k < item + count && k < expected.size(); ++k)
      for (const auto name : split_names(name_of(expected[k]))) m.value_records()[std::string(name)] = r;
    item += count;
  }
}

std::string value_line(const shared::Model& m, std::string_view name) {
  const auto& at = m.value_records();
  const auto it = at.find(name);
  if (it == at.end()) return {};
  const std::string where = ins_line_text(m, it->second);
  return where.empty() ? std::string() : " (" + where + ")";
}

std::string read_value_line(const shared::Model& m, std::size_t first, int k) {
  const auto& records = m.ins().records();
  for (std::size_t r = first; r < records.size() && r < m.ins().position(); ++r) {
    const int n = values_in(records[r]);
    if (k < n) {
      const std::string where = ins_line_text(m, r);
      return where.empty() ? std::string() : " (" + where + ")";
    }
    k -= n;
  }
  return {};
}

std::string label_line(const shared::Model& m, std::string_view label) {
  const int line = label_line_number(m, label);
  return line == 0 ? std::string() : ins_line(m, line);
}

int label_line_number(const shared::Model& m, std::string_view label) {
  const std::string_view want = trimmed(label);
  if (want.empty()) return 0;
  for (const auto& o : m.ins_origins()) {
    const std::size_t b = o.text.find_first_not_of(" \t");
    if (b == std::string::npos || o.line == 0) continue;
    const std::size_t e = std::min(o.text.find_first_of(" \t", b), o.text.size());
    // The table keeps a label cut to its length: a longer word on the line matches on
    // the characters kept.
    const std::string_view word = std::string_view(o.text).substr(b, e - b);
    if (word == want || (want.size() == kLenLbl && word.substr(0, kLenLbl) == want)) return o.line;
  }
  return 0;
}

std::string parameter_place(const shared::Model& m, int i) {
  const auto& L = m.labels();
  const int l = L.label_of(i);
  if (l == 0) return {};
  const std::string line = label_line(m, L.PLABEL[static_cast<std::size_t>(l)]);
  return "label " + std::string(trimmed(L.PLABEL[static_cast<std::size_t>(l)])) + (line.empty() ? "" : ", " + line);
}

std::string field_width_text(std::string_view text, std::size_t width) {
  const bool ascii = char_count(text) == text.size();
  return "the " + std::to_string(width) + " characters of its field" +
         (ascii ? "" : " (a letter outside ASCII takes two to four of them)");
}

std::string misplaced_line(const shared::Model& m, std::size_t record, std::string_view expected) {
  const auto& o = m.ins_origins()[record];
  return "The " + ins_line_quoted(m, o.line, o.text) + ", gives " + o.name + " where " + std::string(expected) + " expected";
}

std::string last_line(const shared::Model& m) {
  const std::size_t at = m.ins().position();
  if (at == 0) return {};
  const std::string where = ins_line_text(m, at - 1);
  return where.empty() ? std::string() : " (" + where + ")";
}

void refuse_value(const shared::Model& m, std::string_view name, std::string_view message) {
  jobend(std::string(message) + value_line(m, name));
}

void backsp(shared::Model& m, const std::string& line) {
  // Step back until the record just read is found again, then one more step: the
  // next read returns it.
  auto& f = m.ins();
  const std::string want = shared::padded(line, 80);
  std::string rec;
  while (f.position() > 0) {
    f.backspace();
    const std::size_t at = f.position();
    f.next_record(rec);
    if (shared::padded(rec, 80) == want) {
      f.backspace();
      return;
    }
    // Not this one: go one further back next time.
    while (f.position() > at) f.backspace();
  }
}

}  // namespace shared
