#include "pattern/rdint.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pattern/model.hpp"
#include "shared/vec1.hpp"
#include "shared/files.hpp"
#include "shared/jobend.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/model.hpp"
#include "shared/pattern_data.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"

namespace pattern {

using shared::ix;

namespace {

constexpr int kMaxPoints = shared::kMaxPoints;


// The point arrays grow with the points read: room for points 1..n and one zero slot
// behind the last, new slots zero (a value a line leaves out reads as zero).
void room(std::vector<double>& v, int n) {
  const std::size_t need = ix(std::max(n, 0)) + 2;
  if (v.size() < need) v.resize(need, 0.0);
}
void room(std::vector<double>& x, std::vector<double>& y, int n) {
  room(x, n);
  room(y, n);
}

bool starts_with(std::string_view line, std::string_view key) { return line.substr(0, key.size()) == key; }

bool is_comment(const std::string& line) { return !line.empty() && line[0] == '*'; }

// For a line read as data that starts with '#': which comment mark the layout takes.
std::string comment_hint(std::string_view line, bool stars) {
  if (shared::first_nonblank_char(line) != '#') return {};
  return stars ? "; comment lines of this layout start with '*', not '#'"
               : "; this layout takes no comment lines (only the free-format layout does, starting with '*')";
}

[[noreturn]] void bad_value(const IntensityFile& f, const fortio::ReadResult& r) {
  const std::size_t at = f.records.position();
  const auto& recs = f.records.records();
  bad_line(f.name, at, r.message + (at >= 1 && at <= recs.size() ? comment_hint(recs[at - 1], false) : ""));
}

// The file ends where its layout needs more.
[[noreturn]] void early_end(const IntensityFile& f, const std::string& what) {
  shared::jobend("The intensity data file " + f.name + " ends before " + what);
}

std::string next_line(IntensityFile& f, const std::string& what) {
  std::string line;
  if (!f.records.next_record(line)) early_end(f, what);
  return line;
}

// A list-directed read from the file that must be satisfied; returns what it left of
// its last line.
std::string read_values(IntensityFile& f, const fortio::InItems& items, const std::string& what) {
  auto r = fortio::read_list(f.records, items);
  if (r.status == fortio::ReadStatus::error) bad_value(f, r);
  if (r.status == fortio::ReadStatus::end_of_file) early_end(f, what);
  return std::move(r.rest);
}

// What a layout that reads a counted number of points finds after them.
struct AfterCount {
  std::string counted;           // "its 5000 pairs of 2-theta and intensity"
  std::string count_from;        // "counted in line 2"
  bool star_lines = false;       // lines starting with '*' are the layout's own (comments, keywords)
  std::string_view next_block;   // a line starting with it begins a block the layout does not read
  // Zeros after the count on the line the count ends in are taken as the padding that
  // fills out a file's last line (no intensity is zero, so none is dropped).
  bool zero_padding = false;
};

// Whether a word of the list is a zero value ("0", "0.0", "9*0").
bool zero_value(std::string_view word) {
  const auto star = word.find('*');
  if (star != std::string_view::npos) word = word.substr(star + 1);
  double v = 1.0;
  return fortio::is_number_text(word) && fortio::read_fmt(word, "(F40.0)", v) && v == 0.0;
}

// The points a count leaves behind would be dropped without a word: a number after the
// counted data stops the job; text (an end mark, a remark) is only pointed out. `rest` is
// what the last read left of the current line.
void check_after_count(const pattern::Model& m, const IntensityFile& f, std::string_view rest,
                       const AfterCount& a) {
  const auto& recs = f.records.records();
  std::size_t numbers = 0, number_line = 0, text_line = 0;
  std::size_t zeros_here = 0;  // of them, zeros on the line the count ends in
  std::string number_text, text;
  const auto shown = [&recs](std::size_t line) {
    return shared::stripped(recs[line - 1]);
  };
  const auto scan = [&](std::string_view s, std::size_t line) {
    std::size_t k = 0;
    while (k < s.size()) {
      const auto sep = [](char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; };
      while (k < s.size() && sep(s[k])) ++k;
      const std::size_t start = k;
      while (k < s.size() && !sep(s[k])) ++k;
      if (k == start) break;
      if (fortio::is_number_text(s.substr(start, k - start))) {
        if (line == f.records.position() && zero_value(s.substr(start, k - start))) ++zeros_here;
        if (numbers++ == 0) {
          number_line = line;
          number_text = shown(line);
        }
      } else if (text_line == 0) {
        text_line = line;
        text = shown(line);
      }
    }
  };
  const std::size_t here = f.records.position();  // the line `rest` belongs to
  if (here >= 1) scan(rest, here);
  std::size_t block_line = 0;
  for (std::size_t line = here + 1; line <= recs.size(); ++line) {
    const std::string& rec = recs[line - 1];
    if (!a.next_block.empty() && starts_with(rec, a.next_block)) {
      block_line = line;
      break;
    }
    if (a.star_lines && is_comment(rec)) continue;
    scan(rec, line);
  }
  const std::string count_at = " (" + a.count_from + ")";
  if (a.zero_padding && numbers > 0 && zeros_here == numbers) {
    shared::warn(m, "Line " + std::to_string(here) + " of " + f.name + " holds " + std::to_string(numbers) +
                        (numbers == 1 ? " zero" : " zeros") + " after " + a.counted + count_at +
                        ": taken as the padding of the last line, not as points");
    numbers = 0;
  }
  if (numbers > 0)
    shared::jobend("The intensity data file " + f.name + " holds " + std::to_string(numbers) + " more value" +
                   (numbers == 1 ? "" : "s") + " after " + a.counted + count_at + ", from line " +
                   std::to_string(number_line) + ": " + number_text +
                   "; give the count of all the points, or remove the rest");
  if (text_line > 0)
    shared::warn(m, "Line " + std::to_string(text_line) + " of " + f.name + ", after " + a.counted + count_at +
                        ", is not read: " + text);
  if (block_line > 0)
    shared::warn(m, "The data of " + f.name + " from line " + std::to_string(block_line) + " on (" +
                        shown(block_line) +
                        ") are not read: this layout reads the first block only");
}

// A list-directed read of one line in hand.
fortio::ReadResult read_from_line(const std::string& line, const fortio::InItems& items) {
  fortio::StringSource src({line});
  return fortio::read_list(src, items);
}

// A fixed-column read of one line in hand (the last line read from the file).
template <class... Args>
void read_columns(IntensityFile& f, const std::string& line, std::string_view fmt, Args&... args) {
  const auto r = fortio::read_fmt(line, fmt, args...);
  if (r.status == fortio::ReadStatus::error) bad_value(f, r);
}

fortio::InItems intensities(std::vector<double>& Y, int np) {
  fortio::InItems items;
  items.reserve(ix(np));
  for (int i = 1; i <= np; ++i) items.add(Y[ix(i)]);
  return items;
}

// A header that gives a negative number of points (the current line is the header).
[[noreturn]] void negative_count(const IntensityFile& f, int np, const std::string& record) {
  shared::jobend("The number of points " + std::to_string(np) + " in the " + record + " (line " +
                 std::to_string(f.records.position()) + ") of the intensity data file " + f.name +
                 " is negative");
}

std::string count_of(int np, const char* what) { return "its " + std::to_string(np) + " " + what; }

std::string count_in(std::size_t line) { return "counted in line " + std::to_string(line); }

[[noreturn]] void too_many_points(const pattern::Model& m, int n) {
  shared::stop_after_lines(m.listing(), fortio::format("(//11X,A,I5,A)",
                                                       "The number of step-scan data has extended the maximum value (",
                                                       n, ")."));
}

// 2-theta of point `upper` less that of point `lower`; 0 when the file holds fewer points.
double step_between(const std::vector<double>& x, int lower, int upper, int np) {
  return lower >= 1 && upper <= np ? x[ix(upper)] - x[ix(lower)] : 0.0;
}

// The number of values on a line: words between blanks or commas, up to a "/".
std::size_t values_on(std::string_view line) {
  line = line.substr(0, line.find('/'));
  std::size_t n = 0;
  bool in_word = false;
  for (const char c : line) {
    const bool sep = c == ' ' || c == ',' || c == '\t' || c == '\r';
    if (!sep && !in_word) ++n;
    in_word = !sep;
  }
  return n;
}

// The line with the most values of a layout that reads two from each line.
struct Widest {
  std::size_t count = 0;
  std::size_t line = 0;
};

// A third column (standard deviations, weights) is not read by a layout of one pair per
// line: say so, as the fit then weights by the counts alone.
void warn_ignored_columns(const pattern::Model& m, const IntensityFile& f, const Widest& widest) {
  if (widest.count > 2)
    shared::warn(m, "Line " + std::to_string(widest.line) + " of " + f.name + " holds " + std::to_string(widest.count) +
                        " columns; this layout reads 2-theta and the intensity only, and the rest is ignored");
}

// The records of a file with its comment lines passed over.
class WithoutComments : public fortio::RecordSource {
 public:
  explicit WithoutComments(fortio::RecordFile& f) : f_(f) {}
  bool next_record(std::string& rec) override {
    while (f_.next_record(rec))
      if (!is_comment(rec)) return true;
    return false;
  }

 private:
  fortio::RecordFile& f_;
};

// The value of a *CLASS keyword line ("*START  =  10.000"), read from behind the first
// "=" of the line. A line without "=" or without a value stops the job.
template <class T>
T keyword_value(IntensityFile& f, const std::string& line, const std::string& key) {
  constexpr T kMissing = std::is_floating_point_v<T> ? std::numeric_limits<T>::quiet_NaN()
                                                    : std::numeric_limits<T>::min();
  T v = kMissing;
  const auto eq = line.find('=');
  fortio::ReadResult r{fortio::ReadStatus::end_of_file, {}};
  if (eq != std::string::npos) r = read_from_line(line.substr(eq + 1), fortio::InItems(v));
  if (r.status == fortio::ReadStatus::error) bad_value(f, r);
  bool missing = false;
  if constexpr (std::is_floating_point_v<T>)
    missing = std::isnan(v);
  else
    missing = v == kMissing;
  if (r.status != fortio::ReadStatus::ok || missing)
    shared::jobend("No value after \"=\" in the " + key + " line (line " + std::to_string(f.records.position()) +
                    ") of " + f.name);
  return v;
}

// *CLASS: start angle, step and number of points on keyword lines, then the intensities.
int read_class(const pattern::Model& m, IntensityFile& f, double& START, double& DSTEP, std::vector<double>& X, std::vector<double>& Y) {
  std::string line;
  do line = next_line(f, "a \"*START\" line");
  while (!starts_with(line, "*START"));
  START = keyword_value<double>(f, line, "*START");
  next_line(f, "the step line, two lines after \"*START\"");
  line = next_line(f, "the step line, two lines after \"*START\"");
  DSTEP = keyword_value<double>(f, line, "step");
  do line = next_line(f, "a \"*COUNT\" line");
  while (!starts_with(line, "*COUNT"));
  const int np = keyword_value<int>(f, line, "*COUNT");
  if (np < 0) negative_count(f, np, "\"*COUNT\" line");
  if (np > kMaxPoints - 2) too_many_points(m, kMaxPoints);
  if (np < 1) return 0;
  const std::size_t count_line = f.records.position();
  room(X, Y, np);
  const std::string rest = read_values(f, intensities(Y, np), count_of(np, "intensities"));
  check_after_count(m, f, rest, {count_of(np, "intensities"), count_in(count_line), true, {}, true});
  for (int i = 1; i <= np; ++i) X[ix(i)] = START + (i - 1) * DSTEP;
  return np;
}

// GENERAL: the number of points and the pairs form one free-format list.
int read_general(const pattern::Model& m, IntensityFile& f, double& DSTEP, std::vector<double>& X, std::vector<double>& Y) {
  next_line(f, "line 2");  // line 1, the keyword, was kept already
  int np = std::numeric_limits<int>::min();
  read_values(f, fortio::InItems(np), "the number of points");
  if (np == std::numeric_limits<int>::min())
    shared::jobend("The number of points is missing in line " + std::to_string(f.records.position()) + " of " +
                    f.name);
  if (np < 0) negative_count(f, np, "count line");
  if (np > kMaxPoints) too_many_points(m, kMaxPoints);
  if (np < 1) return 0;
  room(X, Y, np);
  // Read the list again from the line of the count, now with the pairs behind it.
  f.records.backspace();
  fortio::InItems items;
  items.reserve(2 * ix(np) + 1);
  int count = 0;
  items.add(count);
  for (int i = 1; i <= np; ++i) {
    items.add(X[ix(i)]);
    items.add(Y[ix(i)]);
  }
  const std::size_t count_line = f.records.position() + 1;
  // A third column (a standard deviation) would be read as the next point's 2-theta
  // and shift every point after it.
  const auto& recs = f.records.records();
  if (count_line < recs.size() && values_on(recs[count_line - 1]) == 1) {
    const std::string_view first = recs[count_line];
    const bool numbers = std::string_view("0123456789+-.").find(shared::first_nonblank_char(first)) != std::string_view::npos;
    const std::size_t w = values_on(first);
    if (numbers && w % 2 == 1)
      bad_line(f.name, count_line + 1,
               std::to_string(w) + " values; this layout reads pairs of 2-theta and intensity, so a third column "
                                   "would be read as the next 2-theta (remove it, or use a layout that reads it)");
  }
  const std::string pairs = count_of(np, "pairs of 2-theta and intensity");
  const std::string rest = read_values(f, items, pairs);
  check_after_count(m, f, rest, {pairs, count_in(count_line), false, {}});
  // One pair per line, as most files hold them: a point's messages can name its line.
  if (f.records.position() == count_line + static_cast<std::size_t>(np)) {
    f.line_of.assign(ix(np) + 1, 0);
    for (int i = 1; i <= np; ++i) f.line_of[ix(i)] = count_line + static_cast<std::size_t>(i);
  }
  DSTEP = step_between(X, 1, 2, np);
  return np;
}

// IGOR: three header lines, then one "2-theta intensity" line per point up to "END".
int read_igor(const pattern::Model& m, IntensityFile& f, double& DSTEP, std::vector<double>& X, std::vector<double>& Y) {
  for (int k = 1; k <= 3; ++k) next_line(f, "its three header lines");
  int np = 0;
  Widest widest;
  while (np < kMaxPoints) {
    const std::string line = next_line(f, "the \"END\" line");
    if (starts_with(line, "END")) break;
    ++np;
    room(X, Y, np);
    f.line_of.resize(ix(np) + 1, 0);
    f.line_of[ix(np)] = f.records.position();
    const auto r = read_from_line(line, fortio::InItems(X[ix(np)], Y[ix(np)]));
    if (r.status == fortio::ReadStatus::error) bad_value(f, r);
    if (r.status == fortio::ReadStatus::end_of_file)
      bad_line(f.name, f.records.position(), "2-theta and intensity expected");
    if (const std::size_t w = values_on(line); w > widest.count) widest = {w, f.records.position()};
  }
  warn_ignored_columns(m, f, widest);
  DSTEP = step_between(X, 1, 2, np);
  return np;
}

// EXPNO (neutrons): after the "DETN =" line either a block of 2-theta values followed
// by the intensities, or one fixed-column record per point.
int read_expno(const pattern::Model& m, IntensityFile& f, double& DSTEP, std::vector<double>& X, std::vector<double>& Y) {
  std::string line;
  do line = next_line(f, "a \"DETN =\" line");
  while (!starts_with(line, "DETN ="));
  line = next_line(f, "the line after \"DETN =\"");
  DSTEP = 0.05;
  int np = 0;
  if (starts_with(line, "*** ")) {
    int lines = 0;
    for (;;) {
      line = next_line(f, "the \"***\" line that ends the 2-theta values");
      if (starts_with(line, "***")) break;
      if (lines == kMaxPoints / 10) too_many_points(m, kMaxPoints);
      room(X, Y, 10 * lines + 10);
      fortio::InItems items;
      for (int k = 1; k <= 10; ++k) items.add(X[ix(10 * lines + k)]);
      const auto r = fortio::read_formatted_record(line, "(10F8.3)", items);
      if (r.status == fortio::ReadStatus::error) bad_value(f, r);
      ++lines;
    }
    np = 10 * lines;
    if (np > 0) {
      const std::size_t last_angle_line = f.records.position() - 1;
      const std::string rest = read_values(f, intensities(Y, np), count_of(np, "intensities"));
      check_after_count(m, f, rest,
                        {count_of(np, "intensities"),
                         "ten for each 2-theta line, " +
                             (lines == 1 ? "line " + std::to_string(last_angle_line)
                                         : "lines " + std::to_string(last_angle_line - ix(lines) + 1) + " to " +
                                               std::to_string(last_angle_line)),
                         false, {}, true});
    }
  } else if (starts_with(line, "STPN")) {
    while (f.records.next_record(line)) {
      if (np + 1 == kMaxPoints) shared::jobend("Too small NP value");
      ++np;
      room(X, Y, np);
      read_columns(f, line, "(5X,F9.3,7X,F9.0)", X[ix(np)], Y[ix(np)]);
    }
  }
  return np;
}

// HB-4: the data begin at the first line whose ten counter fields all hold " 1".
bool all_counters_one(const std::string& line) {
  const std::string s = shared::padded(line, 80);
  for (std::size_t k = 0; k < 10; ++k)
    if (s.compare(8 * k, 2, " 1") != 0) return false;
  return true;
}

// The free-format layout's header line, when it holds the three numbers NP, first
// 2-theta and step; false when it is a data pair (or cannot be read as numbers).
bool header_line(const std::string& line, int& np, double& x1, double& step, bool& complete) {
  np = std::numeric_limits<int>::min();
  x1 = std::numeric_limits<double>::quiet_NaN();
  step = x1;
  const auto r = read_from_line(line, fortio::InItems(np, x1, step));
  if (r.status != fortio::ReadStatus::ok) return false;
  complete = np != std::numeric_limits<int>::min() && !std::isnan(x1) && !std::isnan(step);
  return true;
}

// A free-format point whose line ends after one value: the zero it is given is no value
// of the file, and a file of one intensity per line (after a header this layout does not
// take) is read so. Say what the layout reads instead of naming a zero.
[[noreturn]] void refuse_short_point(const IntensityFile& f, int i, std::string where) {
  const auto& recs = f.records.records();
  const auto line_text = [&](std::size_t line) {
    return line >= 1 && line <= recs.size() ? shared::stripped(recs[line - 1]) : std::string();
  };
  const std::size_t line = ix(i) < f.line_of.size() ? f.line_of[ix(i)] : 0;
  const std::size_t first = f.line_of.size() > 1 ? f.line_of[1] : 0;
  std::string header;
  if (first > 0 && first != line && values_on(line_text(first)) >= 3)
    header = "; line " + std::to_string(first) + " (" + line_text(first) +
             ") is read as a point, not as such a header: its first value is not a whole number of points";
  where[0] = 'P';  // "point 2 (line 3) of ..." begins the sentence
  shared::jobend(where + " gives no intensity" +
                 (line > 0 ? ", only \"" + line_text(line) + "\"" : std::string()) +
                 ": the free-format layout reads a 2-theta and its intensity on each line, or a header line of the "
                 "number of points, the first 2-theta and the step, in that order, followed by the intensities" +
                 header);
}

}  // namespace

void check_points(const IntensityFile& file, const std::vector<double>& X, const std::vector<double>& Y,
                  const std::vector<double>& WEIGHT, int np) {
  const bool weighted = WEIGHT.size() > 1 && WEIGHT[1] != 0.0;
  const auto where = [&](int i) {
    const std::size_t line = ix(i) < file.line_of.size() ? file.line_of[ix(i)] : 0;
    return "point " + std::to_string(i) + (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) +
           " of the intensity data file " + file.name;
  };
  const auto value = [](double v) { return shared::shortest_text(v); };
  for (int i = 1; i <= np; ++i) {
    const auto u = ix(i);
    if (!std::isfinite(X[u]) || !std::isfinite(Y[u]))
      shared::jobend("2-theta or the intensity is not a number at " + where(i));
    if (Y[u] == 0.0 && i == file.short_point) refuse_short_point(file, i, where(i));
    if (Y[u] == 0.0)
      shared::jobend("A zero intensity has been found.  Delete it! (" + where(i) + ", 2-theta = " + value(X[u]) + ")");
    if (i > 1 && !(X[u] > X[u - 1]))
      shared::jobend("2-theta does not rise at " + where(i) + ": " + value(X[u]) + " follows " + value(X[u - 1]) +
                     (file.layout.empty()
                          ? std::string()
                          : "; the file is read in the " + file.layout +
                                " layout, chosen by its first line (GENERAL, IGOR, BT-1, VSCT, OVLP, FVFM, HB-4, D1A, "
                                "D2B, D20; *CLASS in line 2 for X-rays, EXPNO =  for neutrons; any other first line "
                                "starts the free-format layout)" +
                                // A header of start, step and end is read as points.
                                (file.layout == "free-format"
                                     ? "; a header line of this layout gives the number of points, the first "
                                       "2-theta and the step, in that order"
                                     : "")));
    if (!weighted && Y[u] < 0.0)
      shared::jobend("The intensity " + value(Y[u]) + " at " + where(i) +
                     " is negative; weights 1/y need positive counts (give the data with its own weights)");
    // A zero weight only leaves the point out of the fit; a negative one would reward misfit.
    if (weighted && !(WEIGHT[u] >= 0.0 && std::isfinite(WEIGHT[u])))
      shared::jobend("The weight " + value(WEIGHT[u]) + " of the intensity " + value(Y[u]) + " at " + where(i) +
                     " is negative");
  }
}

void bad_line(const std::string& file, std::size_t line, const std::string& what) {
  shared::jobend("Error in line " + std::to_string(line) + " of " + file + ": " + what);
}

bool in_excluded_region(const Model& m, double two_theta) {
  const auto& d = m.pattern_data();
  const int n = std::min(d.NEXREG, shared::kMaxExcluded);
  for (int j = 1; j <= n; ++j) {
    const auto& r = d.EXREG[ix(j)];
    if (r[0] - 1e-6 < two_theta && two_theta < r[1] + 1e-6) return true;
  }
  return false;
}

int intrd(const pattern::Model& m, IntensityFile& file, int MAXNP, double& DSTEP, std::vector<double>& X, std::vector<double>& Y) {
  auto& in = file.records;
  in.rewind();
  file.failure.clear();
  file.line_of.clear();
  file.short_point = 0;
  std::string line;
  do {
    if (!in.next_record(line)) {
      file.failure = file.name + " holds no data";
      return 0;
    }
  } while (is_comment(line));

  int np = 0;
  double x1 = 0.0;
  double step = 0.0;
  bool complete = false;
  if (header_line(line, np, x1, step, complete)) {
    if (!complete) {
      file.failure = "Line " + std::to_string(in.position()) + " of " + file.name +
                     ": the number of points, the first 2-theta and the step are expected";
      return 0;
    }
    if (np < 0) negative_count(file, np, "header line");
    if (np > MAXNP - 2) return -np;
    if (np < 1) {
      file.failure = "Line " + std::to_string(in.position()) + " of " + file.name + ": the number of points is " +
                     std::to_string(np);
      return 0;
    }
    room(X, Y, np);
    const std::size_t header = in.position();
    WithoutComments data(in);
    const auto r = fortio::read_list(data, intensities(Y, np));
    if (r.status == fortio::ReadStatus::error) bad_value(file, r);
    if (r.status == fortio::ReadStatus::end_of_file) early_end(file, count_of(np, "intensities"));
    check_after_count(m, file, r.rest, {count_of(np, "intensities"), count_in(header), true, {}, true});
    X[1] = x1;
    DSTEP = step;
    for (int i = 2; i <= np; ++i) X[ix(i)] = (i - 1) * DSTEP + X[1];
    return np;
  }

  // One pair per line. A line that ends early still counts as a point, with zero for
  // what it lacks.
  in.backspace();
  int count = 0;
  std::size_t widest = 0, widest_line = 0;  // the most values on one line, and where
  for (;;) {
    if (!in.next_record(line)) break;
    // A blank line (the last line of many files) holds no point.
    if (is_comment(line) || values_on(line) == 0) continue;
    if (const std::size_t w = values_on(line); w > widest) {
      widest = w;
      widest_line = in.position();
    }
    ++count;
    room(X, Y, count);
    file.line_of.resize(ix(count) + 1, 0);
    file.line_of[ix(count)] = in.position();
    X[ix(count)] = 0.0;
    // Told from an intensity of zero by a mark no line holds; zero once the line is read.
    Y[ix(count)] = std::numeric_limits<double>::quiet_NaN();
    const auto r = read_from_line(line, fortio::InItems(X[ix(count)], Y[ix(count)]));
    if (std::isnan(Y[ix(count)])) {
      Y[ix(count)] = 0.0;
      if (file.short_point == 0) file.short_point = count;
    }
    if (r.status == fortio::ReadStatus::error) {
      file.failure = "Line " + std::to_string(in.position()) + " of " + file.name + ": " + r.message +
                     comment_hint(line, true);
      return count > MAXNP - 2 ? -count : 0;
    }
    if (r.status == fortio::ReadStatus::end_of_file) break;
    if (count > MAXNP - 2) return -count;
  }
  // A point without intensity stops the job, saying what the layout reads: a header
  // read as a point is named there rather than as a line of extra columns.
  if (file.short_point == 0) warn_ignored_columns(m, file, {widest, widest_line});
  DSTEP = step_between(X, 1, 2, count);
  return count;
}

void multdt(const pattern::Model& m, IntensityFile& file, std::vector<double>& X, std::vector<double>& Y, std::vector<double>& WEIGHT,
            int& NP, double STEP, double START, const std::string& INTFMT) {
  // The intensities start clear: the points end at the last non-zero one.
  if (!Y.empty()) std::fill(Y.begin() + 1, Y.end(), 0.0);
  const std::string key = shared::padded(INTFMT, 4);

  if (key == "BT-1") {
    if (NP > kMaxPoints) too_many_points(m, kMaxPoints);
    for (auto* v : {&X, &Y, &WEIGHT}) room(*v, NP);
    // Exactly NP pairs of intensity and standard deviation, five to a line.
    for (int n = 0; n < NP;) {
      const std::string line = next_line(file, count_of(NP, "pairs of intensity and standard deviation"));
      fortio::InItems items;
      const int k = std::min(5, NP - n);
      for (int i = n + 1; i <= n + k; ++i) {
        items.add(Y[ix(i)]);
        items.add(WEIGHT[ix(i)]);
      }
      const auto r = fortio::read_formatted_record(line, "(5(2F8.0))", items);
      if (r.status == fortio::ReadStatus::error) bad_value(file, r);
      n += k;
    }
    if (NP < 1 || Y[1] == 0.0) {
      NP = 0;
      return;
    }
    // The points end at the first zero intensity.
    for (int i = 1;; ++i) {
      if (WEIGHT[ix(i)] == 0.0)
        shared::jobend("A zero standard deviation has been found at point " + std::to_string(i) + " of " +
                        file.name);
      WEIGHT[ix(i)] = 1.0 / (WEIGHT[ix(i)] * WEIGHT[ix(i)]);
      X[ix(i)] = (i - 1) * STEP + START;
      if (i == NP) return;
      if (Y[ix(i + 1)] == 0.0) {
        NP = i;
        return;
      }
    }
  }

  const bool own_angles = key == "OVLP" || key == "FVFM";
  if (own_angles) {
    // Free-format triples 2-theta, intensity, counter after the keyword line, in one
    // list that ends at the end of the file. Values the list leaves out are marked so
    // that a point with an intensity but no 2-theta or counter is refused below.
    next_line(file, "its data");
    // One list of triples up to the limit: a repeat count can stand for many values,
    // so the file's length does not bound the points.
    for (auto* v : {&X, &Y, &WEIGHT}) room(*v, kMaxPoints);
    constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> angle(ix(kMaxPoints + 1), kUnset);
    std::vector<double> counter(ix(kMaxPoints + 1), kUnset);
    fortio::InItems items;
    items.reserve(3 * ix(kMaxPoints));
    for (int i = 1; i <= kMaxPoints; ++i) {
      items.add(angle[ix(i)]);
      items.add(Y[ix(i)]);
      items.add(counter[ix(i)]);
    }
    const auto r = fortio::read_list(file.records, items);
    if (r.status == fortio::ReadStatus::error) bad_value(file, r);
    for (int i = 1; i <= kMaxPoints; ++i) {
      const auto u = ix(i);
      if (Y[u] != 0.0 && (std::isnan(angle[u]) || std::isnan(counter[u])))
        shared::jobend("The 2-theta or the counter number of point " + std::to_string(i) + " is missing in " +
                        file.name);
      if (!std::isnan(angle[u])) X[u] = angle[u];
      if (!std::isnan(counter[u])) WEIGHT[u] = counter[u];
    }
  } else {
    // Ten pairs of counter number and intensity to a line, in fixed columns.
    const char* fmt = key == "VSCT" ? "(10(F3.0,F10.3))" : "(10(F2.0,F6.0))";
    std::string line;
    for (int n = 0; n < kMaxPoints && file.records.next_record(line);) {
      const int k = std::min(10, kMaxPoints - n);
      for (auto* v : {&X, &Y, &WEIGHT}) room(*v, n + k);
      fortio::InItems items;
      for (int i = n + 1; i <= n + k; ++i) {
        items.add(WEIGHT[ix(i)]);
        items.add(Y[ix(i)]);
      }
      const auto r = fortio::read_formatted_record(line, fmt, items);
      if (r.status == fortio::ReadStatus::error) bad_value(file, r);
      n += k;
    }
  }

  // Trailing zero intensities (the blank pairs of a short last line among them) are no
  // points; the weight is the counter number over the intensity.
  NP = 0;
  for (int i = std::min(kMaxPoints, static_cast<int>(Y.size()) - 1); i >= 1; --i) {
    if (Y[ix(i)] != 0.0) {
      NP = i;
      break;
    }
  }
  for (int i = 1; i <= NP; ++i) {
    const auto u = ix(i);
    WEIGHT[u] = Y[u] == 0.0 ? 1.0 : (1.0 / Y[u]) * WEIGHT[u];
    if (!own_angles) X[u] = (i - 1) * STEP + START;
  }
  // The list of triples was taken up to the limit: keep what the points use.
  if (own_angles)
    for (auto* v : {&X, &Y, &WEIGHT}) v->resize(ix(NP) + 2);
}

int rdint(Model& m, double& START, double& DSTEP, int NEXC, std::vector<double>& XOBS,
          std::vector<double>& YOBS) {
  auto& d = m.pattern_data();
  const auto& c = m.controls();
  IntensityFile f{shared::open_text_input(m, 2), shared::openfile(m, 2), {}, {}, {}};
  auto& in = f.records;
  in.rewind();
  std::string line;
  if (!in.next_record(line))
    shared::jobend("An error occurred during reading *.int. The end-of-line code may be incorrect.");
  // The layout word is read after any blanks or tabs before it, not taken for a free-format
  // header that then fails on the word.
  d.INTFMT = shared::padded(std::string_view(line).substr(std::min(line.find_first_not_of(" \t"), line.size())), 8);
  const std::string second = shared::padded(next_line(f, "line 2"), 6);
  in.rewind();
  d.WEIGHT[1] = 0.0;

  // The arrays start clear, so that a value a line leaves out reads as zero; the
  // readers grow them with the points.
  for (auto* v : {&XOBS, &YOBS}) std::fill(v->begin(), v->end(), 0.0);
  auto& X = XOBS;
  auto& Y = YOBS;
  auto& W = d.WEIGHT;
  const std::string& fmt = d.INTFMT;
  const std::string_view key(fmt);

  int np = 0;
  f.layout = std::string(shared::trimmed(fmt));
  if (c.NBEAM == 0 && fmt == "EXPNO = ") {
    np = read_expno(m, f, DSTEP, X, Y);
  } else if (c.NBEAM == 1 && starts_with(second, "*CLASS")) {
    f.layout = "*CLASS";
    np = read_class(m, f, START, DSTEP, X, Y);
  } else if (starts_with(key, "GENERAL")) {
    np = read_general(m, f, DSTEP, X, Y);
  } else if (starts_with(key, "IGOR")) {
    np = read_igor(m, f, DSTEP, X, Y);
  } else if (starts_with(key, "HB-4")) {
    do line = next_line(f, "a data line whose ten counter numbers are all 1");
    while (!all_counters_one(line));
    in.backspace();
    DSTEP = 0.05;
    multdt(m, f, X, Y, W, np, DSTEP, 11.0, fmt);
  } else if (starts_with(key, "D2B") || starts_with(key, "D1A") || starts_with(key, "D20") ||
             starts_with(key, "VSCT")) {
    next_line(f, "line 2");
    next_line(f, "line 3 (the step)");
    read_columns(f, next_line(f, "line 3 (the step)"), "(16X,F8.3)", DSTEP);
    read_columns(f, next_line(f, "line 4 (the start angle)"), "(F8.3)", START);
    next_line(f, "its data");
    multdt(m, f, X, Y, W, np, DSTEP, START, fmt);
  } else if (starts_with(key, "FVFM") || starts_with(key, "OVLP")) {
    multdt(m, f, X, Y, W, np, 0.0, 0.0, fmt);
    DSTEP = step_between(X, np - 1, np, np);
  } else if (starts_with(key, "BT-1")) {
    do line = next_line(f, "a \"BANK \" line");
    while (!starts_with(line, "BANK "));
    double start = 0.0;
    double step = 0.0;
    read_columns(f, line, "(12X,I4,15X,2F10.2)", np, start, step);
    if (np < 0) negative_count(f, np, "\"BANK\" line");
    const std::size_t bank_line = f.records.position();
    const int counted = np;
    DSTEP = step * 0.01;
    multdt(m, f, X, Y, W, np, DSTEP, start * 0.01, fmt);
    // The last line read holds the last 1 to 5 counted pairs in 16 columns each.
    std::string rest;
    if (counted > 0)
      rest = shared::padded(f.records.records()[f.records.position() - 1], 80).substr(16 * ix((counted - 1) % 5 + 1));
    check_after_count(m, f, rest,
                      {count_of(counted, "pairs of intensity and standard deviation"),
                       count_in(bank_line), false, "BANK "});
  } else {
    f.layout = "free-format";
    np = intrd(m, f, kMaxPoints, DSTEP, X, Y);
    if (np == 0) {
      fortio::write(m.listing(), "(//11X,A)", f.failure);
      // The line above gives the reason in the listing; standard error has only this one.
      shared::jobend("Error during reading intensity data. (" + f.failure + ")");
    }
    if (np < 0) too_many_points(m, -np);
  }

  // Zero intensities stop the job, the points in excluded regions are dropped, and the
  // angles become radians; the kept points move down in place.
  const bool weighted = W[1] != 0.0;
  check_points(f, X, Y, W, np);
  // A layout may give no point at all (its own stop follows): no range to take then.
  if (np >= 1) {
    d.data_range = {X[1], X[1]};
    for (int i = 2; i <= np; ++i)
      d.data_range = {std::min(d.data_range[0], X[ix(i)]), std::max(d.data_range[1], X[ix(i)])};
  }
  int kept = 0;
  for (int i = 1; i <= np; ++i) {
    const auto u = ix(i);
    if (Y[u] == 0.0) shared::jobend("A zero intensity has been found.  Delete it!");
    if (NEXC == 1 && in_excluded_region(m, X[u])) continue;
    const auto k = ix(++kept);
    XOBS[k] = X[u] * shared::kDataDegToRad;
    YOBS[k] = Y[u];
    if (weighted) W[k] = W[u];
  }
  DSTEP *= shared::kDataDegToRad;
  if (kept == 0) shared::jobend("No data point has been kept from the intensity data file " + f.name);
  return kept;
}
}  // namespace pattern
