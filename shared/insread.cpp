#include "shared/insread.hpp"

#include <cstddef>
#include <vector>

#include "shared/files.hpp"
#include "shared/fortio/format_parse.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/text.hpp"
#include "shared/model.hpp"

namespace shared {

namespace {

// The number of values a free-format record holds for a read (a "/" ends it; r*v is r
// values; an empty place between two commas is one), as the list-directed read takes
// them.
int values_in(std::string_view rec) {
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

// The names of a record's values, split at blanks.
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

std::vector<std::string_view> words(std::string_view names) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while ((i = names.find_first_not_of(' ', i)) != std::string_view::npos) {
    const std::size_t e = names.find(' ', i);
    out.push_back(names.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
    i = e == std::string_view::npos ? names.size() : e;
  }
  return out;
}

bool accepts(std::string_view expected, std::string_view found) {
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
  return "line " + std::to_string(o[record].line) + " of the control input " +
         std::string(trimmed(m.job_start().insnam)) + ": " + o[record].text;
}

bool read_line_or_eof(shared::Model& m, std::string& line) {
  std::string rec;
  if (!m.ins().next_record(rec)) return false;
  line = shared::padded(rec, 80);
  return true;
}

std::string read_line(shared::Model& m, std::string_view what) {
  std::string line;
  if (!read_line_or_eof(m, line))
    jobend("The control input ended before " + std::string(what) + " was read");
  return line;
}

void read_values(shared::Model& m, std::string_view what, const fortio::InItems& items) {
  const std::size_t first = m.ins().position();
  const auto r = fortio::read_list(m.ins(), items);
  // The record the read stopped in: the last one it took.
  const std::size_t last = m.ins().position() > first ? m.ins().position() - 1 : first;
  const std::string where = ins_line_text(m, last);
  const std::string at = where.empty() ? std::string() : " (" + where + ")";
  switch (r.status) {
    case fortio::ReadStatus::ok:
      return;
    case fortio::ReadStatus::end_of_file:
      jobend("The control input ended before " + std::string(what) + " was read");
    case fortio::ReadStatus::error:
      jobend("Invalid value in " + std::string(what) + ": " + r.message + at);
  }
  jobend("Invalid value in " + std::string(what) + at);
}

void read_values_named(shared::Model& m, std::string_view what, std::string_view names, const fortio::InItems& items) {
  const std::size_t first = m.ins().position();
  read_values(m, what, items);
  const auto expected = words(names);
  const auto& origins = m.ins_origins();
  std::size_t item = 0;
  for (std::size_t r = first; r < m.ins().position() && r < origins.size() && item < expected.size(); ++r) {
    const auto& o = origins[r];
    if (!o.name.empty() && !accepts(expected[item], o.name)) {
      std::string want(expected[item]);
      for (auto& c : want)
        if (c == '|') c = '/';
      jobend(misplaced_line(m, r, want + " is") + " (" + std::string(what) + ")");
    }
    std::string rec;
    rec = m.ins().records()[r];
    const auto count = static_cast<std::size_t>(o.name.empty() ? values_in(rec) : 1);
    // Where each value came from, for a later check of the value to name its line.
    for (std::size_t k = item; k < item + count && k < expected.size(); ++k)
      for (const auto name : split_names(expected[k])) m.value_records()[std::string(name)] = r;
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

std::string misplaced_line(const shared::Model& m, std::size_t record, std::string_view expected) {
  const auto& o = m.ins_origins()[record];
  return "The line " + std::to_string(o.line) + " of the control input " + std::string(trimmed(m.job_start().insnam)) +
         ", \"" + o.text + "\", gives " + o.name + " where " + std::string(expected) + " expected";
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
