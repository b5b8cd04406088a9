#include "cifconv/listing_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cifconv/intermediate.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

bool read_line(fortio::RecordFile& unit, std::string& line) {
  if (!unit.next_record(line)) return false;
  line.resize(kLineWidth, ' ');
  return true;
}

void findstring(int mode, fortio::RecordFile& unit, std::string_view text, int n, int& found) {
  found = 0;
  if (mode == 0) unit.rewind();
  std::string key(text.substr(0, static_cast<std::size_t>(std::max(n, 0))));
  key.resize(static_cast<std::size_t>(std::max(n, 0)), ' ');
  std::string line;
  while (read_line(unit, line)) {
    if (line.find(key) != std::string::npos) {
      unit.backspace();
      found = 1;
      return;
    }
  }
}

void skipblank(fortio::RecordFile& unit, int& end) {
  end = 0;
  std::string line;
  while (read_line(unit, line)) {
    if (!shared::is_blank(line)) {
      unit.backspace();
      return;
    }
  }
  end = 1;
}

void skipline(fortio::RecordFile& unit, int n) {
  std::string line;
  for (int i = 0; i < n; ++i)
    if (!unit.next_record(line)) return;
}

int scanset(std::string_view text, std::string_view set, int n, int m) {
  const std::string_view chars = set.substr(0, static_cast<std::size_t>(std::clamp(m, 0, static_cast<int>(set.size()))));
  const int last = std::min(n, static_cast<int>(text.size()));
  for (int i = 1; i <= last; ++i)
    if (chars.find(text[static_cast<std::size_t>(i - 1)]) != std::string_view::npos) return i;
  return 0;
}

void firstnb(std::string_view text, int n, int& position) {
  position = 0;
  const int last = std::min(n, static_cast<int>(text.size()));
  for (int i = 1; i <= last; ++i) {
    if (text[static_cast<std::size_t>(i - 1)] != ' ') {
      position = i;
      return;
    }
  }
}

namespace {

// Column arithmetic on a line held as kLineWidth columns numbered from 1.

// The column at which x first begins in line, 0 when it does not.
int first(const std::string& line, std::string_view x) {
  const std::size_t at = line.find(x);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// line(a:b): empty when b < a; a range passing the last column ends there, and one
// starting before column 1 (a search text missing from the line) starts at column 1.
std::string cols(const std::string& line, int a, int b) {
  a = std::max(a, 1);
  b = std::min(b, static_cast<int>(line.size()));
  if (b < a) return {};
  return line.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
}

// The listing is a report for people: a title or a phase name may hold any of the
// texts searched for. A heading is recognised only where the listing puts it: `text`
// standing at column `col` with nothing but blanks before it (column 1 may hold a
// carriage-control character, "0" or "1").
bool heading_at(const std::string& line, int col, std::string_view text) {
  const auto at = static_cast<std::size_t>(col - 1);
  if (line.size() < at + text.size() || line.compare(at, text.size(), text) != 0) return false;
  for (std::size_t k = 0; k < at; ++k) {
    const char ch = line[k];
    if (ch != ' ' && !(k == 0 && (ch == '0' || ch == '1'))) return false;
  }
  return true;
}

// A "-" in a row of values stands for a value the listing does not give when no
// digit or point follows it; a sign is always followed by the number's first digit
// ("-0.25000", "-1.250", "-501").
bool placeholder_dash(const std::string& line, std::size_t at) {
  if (line[at] != '-') return false;
  if (at + 1 >= line.size()) return true;
  const char next = line[at + 1];
  return !(std::isdigit(static_cast<unsigned char>(next)) || next == '.');
}

// Headings and anchored lines of the listing, with the column each stands in.
constexpr std::string_view kRunLine = "NBEAM = ";  // "NBEAM = 1     NMODE = 0     NPRINT = 2"
constexpr std::string_view kFinalRfactors =
    "Reliability factors, goodness-of-fit indicator,and Durbin-Watson statistic";
constexpr std::string_view kLatticeHeading =
    "Lattice parameters (Angstrom or degree) and unit-cell volume (Angstrom**3) in ";
constexpr std::string_view kStructureHeading = "Structure parameters, g, x, y, z, B/Angstrom**2, and U/Angstrom**2, in ";
constexpr std::string_view kShortStructureHeading = "g, x, y, and z in ";
constexpr std::string_view kDisplacementColumns = "beta11  beta22  beta33";
constexpr std::string_view kSpeciesHeading = "Number and mass of each species in the unit cell, and density for ";
constexpr std::string_view kParameterList = "Information on profile and structure parameters";
constexpr std::string_view kFinalTable = "*** R factors, final parameters, and their estimated standard deviations ***";
constexpr int kHeadingColumn = 12;

// The report's tables, each field's columns: the cell (a, b, c in F10.5, the angles in
// F10.4, V in F12.4, after 11 columns), a site row from its neq column, two columns
// after the label (neq I5, g and n F9.4, x, y, z F10.5, B F8.3, U F10.5), a row of
// displacement parameters from the column after its label (12 I8, Beq F8.3, Ueq
// F10.5).
constexpr int kCellFirst = 12;
const std::vector<int> kCellWidths = {10, 10, 10, 10, 10, 10, 12};
const std::vector<int> kSiteWidths = {5, 9, 9, 10, 10, 10, 8, 10};
const std::vector<int> kThermalWidths = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 10};

// The parameter list at the start of the listing: 11 blanks, the label right-justified
// in 25 columns and ":" (first parameter of a label only), the parameter number in 5.
constexpr int kListLabelFirst = 12;
constexpr int kListLabelLast = 36;
constexpr int kListNumberLast = 42;
// The final parameter table: the number in columns 11-14, the value in 17-29, the s.u.
// in 32-44 (blank when the table gives none), the name from column 65 when the table
// has the DELTA.A/SIGMA column, else from column 50.
constexpr int kTableNumberFirst = 11;
constexpr int kTableNumberLast = 14;
constexpr int kTableValueFirst = 17;
constexpr int kTableSuFirst = 32;
constexpr int kTableFieldWidth = 13;
constexpr int kTableNameWithRatio = 65;
constexpr int kTableNameWithoutRatio = 50;

// The text of the value after "name" on a line (up to the next blank), empty when the
// line does not hold the name.
std::string word_after(const std::string& line, std::string_view name) {
  const int n = first(line, name);
  if (n == 0) return {};
  std::string rest = cols(line, n + static_cast<int>(name.size()), kLineWidth);
  const std::size_t b = rest.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return rest.substr(b, rest.find(' ', b) - b);
}

// The run line "NBEAM = 1     NMODE = 0     NPRINT = 2".
bool is_run_line(const std::string& l) { return heading_at(l, kHeadingColumn, "NBEAM") && first(l, "NPRINT = ") > 0; }

// NMODE of the run line; -1 when it holds none.
int run_mode(const std::string& run) {
  int m = -1;
  fortio::StringSource src({word_after(run, "NMODE = ")});
  return fortio::read_list_from(src, m) ? m : -1;
}

// A failure of the reader: the terminal lines after "WRONG INPUT FILE".
struct ReadFailure {
  std::string line;
};

[[noreturn]] void fail(std::string line) { throw ReadFailure{std::move(line)}; }

[[noreturn]] void fail_phase(std::string_view text, int phase) {
  fail(free_record({text, phase}));
}

class Reader {
 public:
  Reader(fortio::RecordFile& listing, fortio::RecordFile& out) : lst_(listing), out_(out) {}

  void run() {
    lst_.rewind();
    locate_final_part();
    general();
    // Every job but a simulation ends with the final reliability factors and the report
    // of the refined model after them; without them the listing is cut short, and the
    // reports before them hold the starting model.
    if (!has_final_ && nmode_ != 1) fail(free_record({"UNKNOWN R-FACTORS"}));
    phases();
    cell();
    sites();
    species();
    thermal();
    rfactors();
    constraints();
    parameters();
  }

 private:
  using Match = std::function<bool(const std::string&)>;

  fortio::RecordFile& lst_;
  fortio::RecordFile& out_;
  int nphase_ = 0;
  int nmode_ = -1;                  // NMODE of the run line; -1 when it holds none
  bool has_final_ = false;          // the listing holds the final reliability factors
  std::size_t final_pos_ = 0;       // lines before the final reliability-factor heading
  std::vector<bool> indiv_;         // the phase's sites carry displacement parameters
  std::vector<std::size_t> lattice_pos_;  // lines before the phase's final lattice heading
  std::vector<int> nsite_;          // m(p)

  // Heading matchers.
  static Match at(int col, std::string_view text) {
    return [col, text](const std::string& l) { return heading_at(l, col, text); };
  }

  // Lines before the current one.
  void go_to(std::size_t pos) {
    lst_.rewind();
    skipline(lst_, static_cast<int>(pos));
  }

  // Searches for a line that `match` accepts: mode 0 from the start of the listing,
  // 1 onward, 2 from the start of the final part (the refined model is reported after
  // the final reliability factors; earlier reports hold the starting model). On a hit
  // the listing stands before the hit line.
  bool seek(const Match& match, int mode) {
    if (mode == 0) lst_.rewind();
    if (mode == 2) go_to(final_pos_);
    std::string line;
    while (read_line(lst_, line)) {
      if (match(line)) {
        lst_.backspace();
        return true;
      }
    }
    return false;
  }
  // A per-phase block: phase 1 from the final part on, each later phase after the one
  // before it.
  bool seek_phase(const Match& match, int p) { return seek(match, p == 1 ? 2 : 1); }

  // A block of the report of phase p, searched from the phase's lattice heading on; it
  // must stand before the next phase's lattice heading, so that a block missing from
  // one phase is never taken from the next.
  bool seek_in_report(const Match& match, int p) {
    go_to(lattice_pos_[static_cast<std::size_t>(p - 1)]);
    if (!seek(match, 1)) return false;
    return p == nphase_ || lst_.position() < lattice_pos_[static_cast<std::size_t>(p)];
  }

  // The last final reliability-factor heading: the main program prints it once, after
  // the final cycle; the cycles print only their "Rwp =" lines.
  void locate_final_part() {
    const Match heading = at(kHeadingColumn, kFinalRfactors);
    const auto& recs = lst_.records();
    for (std::size_t i = recs.size(); i-- > 0;) {
      std::string line = recs[i];
      line.resize(kLineWidth, ' ');
      if (heading(line)) {
        has_final_ = true;
        final_pos_ = i;
        return;
      }
    }
  }

  // Reads the next line; end of the listing is the given failure.
  std::string line_or(const std::string& failure) {
    std::string line;
    if (!read_line(lst_, line)) fail(failure);
    return line;
  }

  // Number of the listing line read last, for messages.
  int line_number() const { return static_cast<int>(lst_.position()); }

  [[noreturn]] void bad_number(const std::string& what, int line_no) {
    fail(" UNREADABLE NUMBER IN LINE " + std::to_string(line_no) + " OF THE LISTING: " + what);
  }
  [[noreturn]] void bad_number(const std::string& what) { bad_number(what, line_number()); }

  // Columns a..b of `line` (listing line line_no), a number the reader takes as text
  // after its label, which stands at column `label` (0: the line lacks it, and the
  // columns are taken as they are). The columns after b may only carry on its decimals
  // (the listing's wavelength has one decimal more than the reader takes); a number that
  // goes on past b by its whole part or its exponent would be read as another value,
  // and is refused naming the line.
  std::string number_field(const std::string& line, int line_no, int label, int a, int b, std::string_view what) {
    const std::string field = cols(line, a, b);
    if (label == 0) return field;
    std::string rest;
    for (auto k = static_cast<std::size_t>(std::max(b, 0)); k < line.size() && line[k] != ' '; ++k) rest += line[k];
    const bool decimals_only = field.find('.') != std::string::npos && field.find_first_of("EeDd") == std::string::npos &&
                               rest.find_first_not_of("0123456789") == std::string::npos;
    if (rest.empty() || decimals_only) return field;
    constexpr std::size_t kShown = 24;  // characters of the number in the message
    std::string number = shared::stripped(field) + rest;
    if (number.size() > kShown) number = number.substr(0, kShown) + "...";
    bad_number(std::string(what) + " '" + number + "' is longer than its field of " + std::to_string(b - a + 1) +
                   " columns",
               line_no);
  }

  // Free-format read of reals from one text (an internal read) cut from listing line
  // line_no (0: the line read last): the text must hold them all.
  void read_reals(const std::string& text, std::vector<double>& values, int line_no = 0) {
    if (line_no == 0) line_no = line_number();
    fortio::StringSource src({text});
    fortio::InItems items;
    for (double& v : values) items.add(v);
    const fortio::ReadResult r = fortio::read_list(src, items);
    if (r.status == fortio::ReadStatus::end_of_file)
      bad_number("fewer than " + std::to_string(values.size()) + " values in '" + shared::stripped(text) + "'",
                 line_no);
    if (!r) bad_number(r.message, line_no);
  }

  // A row of one of the report's tables (read_fields); a fault names the line.
  void read_table_row(const std::string& line, int line_no, int first, const std::vector<int>& widths, bool su_row,
                      std::vector<double>& values) {
    if (const std::string why = read_fields(line, first, widths, su_row, values); !why.empty()) bad_number(why, line_no);
  }

  // Free-format read from the listing itself, going on to the next lines as needed.
  void read_file(fortio::InItems& items) {
    const fortio::ReadResult r = fortio::read_list(lst_, items);
    if (r.status == fortio::ReadStatus::end_of_file) bad_number("end of the listing inside a list of values");
    if (!r) bad_number(r.message);
  }

  void put(std::string_view fmt, const fortio::Items& items) {
    for (std::string& rec : fortio::format_records(fmt, items)) out_.write_record(std::move(rec));
  }

  void general() {
    // Listing check: the run line "NBEAM = 1     NMODE = 0     NPRINT = 2".
    if (!seek(is_run_line, 0)) fail(free_record({" NPRINT(OUTPUT MODE) > 0"}));
    std::string line;
    read_line(lst_, line);
    const std::string run = line;
    const int run_no = line_number();
    nmode_ = run_mode(run);
    put_text(out_, kGeneralBegin);
    lst_.rewind();

    // Method: the system's description line, 17 blanks and then text that holds it.
    auto described = [](std::string_view words) {
      return [words](const std::string& l) {
        return l.compare(0, 17, std::string(17, ' ')) == 0 && l[17] != ' ' && first(l, words) > 0;
      };
    };
    int method = 1;
    if (seek(described("TOF neutron diffraction"), 0)) {
      method = 0;
    } else if (!seek(described("X-ray and neutron diffraction"), 0)) {
      fail(free_record({"UNKNOWN RIETVELD ANALYSIS METHOD"}));
    }
    put(kMethodFormat, fortio::Items(method));

    // The wavelength line: "Wavelength(K_alpha1) =", "Wavelength(K_beta) =" or
    // "Wavelength =", with the radius and the monochromator factor CTHM on the same line
    // where the radiation has them.
    const Match wavelength_line = at(kHeadingColumn, "Wavelength");
    std::string wline;
    int wline_no = 0;
    if (method == 1) {
      const int i = first(run, kRunLine);
      if (i == 0) fail(free_record({"UNKNOWN BEAM TYPE"}));
      put_free(out_, number_field(run, run_no, i, i + 8, i + 8, "the beam type"));
      if (!seek(wavelength_line, 0)) fail(free_record({"UNKNOWN WAVELENGTH"}));
      read_line(lst_, wline);
      wline_no = line_number();
      const int j = first(wline, "=");
      put_free(out_, number_field(wline, wline_no, j, j + 2, j + 8, "the wavelength"));
    } else if (seek(wavelength_line, 0)) {
      read_line(lst_, wline);
      wline_no = line_number();
    }

    // Radius and density.
    if (!wline.empty() && first(wline, "RADIUS") > 0) {
      const int r = first(wline, "RADIUS");
      const int d = first(wline, "DENSTY");
      put_free(out_, number_field(wline, wline_no, r, r + 8, r + 13, "the radius"));
      put_free(out_, number_field(wline, wline_no, d, d + 8, d + 13, "the density"));
    } else {
      put_free(out_, "0");
      put_free(out_, "0");
    }
    // The calculation mode and the monochromator factor ("?" when the listing has none).
    put_free(out_, nmode_ >= 0 ? std::to_string(nmode_) : std::string("?"));
    const std::string cthm = wline.empty() ? std::string() : word_after(wline, "CTHM =");
    put_free(out_, cthm.empty() ? std::string("?") : cthm);

    atom_types();
    put_text(out_, kGeneralSeparator);

    if (method == 1) scan_range();
    put_text(out_, kGeneralEnd);
  }

  void atom_types() {
    const std::string types_unknown = free_record({"UNKNOWN NUMBER OF ATOMS"});
    // X-ray and neutron tables of the species.
    const Match heading = [](const std::string& l) {
      return heading_at(l, 11, "No. Atom") || heading_at(l, 14, "No.  Atom");
    };
    if (!seek(heading, 0)) fail(types_unknown);
    std::string line;
    read_line(lst_, line);  // the heading
    int end = 0;
    skipblank(lst_, end);
    if (end == 1) fail(free_record({"UNKNOWN TYPE OF ATOMS"}));
    int count = 0;
    while (read_line(lst_, line)) {
      if (shared::is_blank(line) || scanset(line, "0123456789", 100, 10) == 0) break;
      lst_.backspace();
      int number = 0;
      std::string symbol(9, ' ');
      fortio::InItems items;
      items.add(number);
      items.add(fortio::Chars{&symbol, 9});
      read_file(items);
      // The type number is a 16-bit integer in the listing's table.
      if (number < -32768 || number > 32767) bad_number("atom-type number " + std::to_string(number) + " out of range");
      put(kAtomTypeFormat, fortio::Items(number, std::string_view(symbol).substr(0, 5)));
      ++count;
    }
    if (count == 0) fail(types_unknown);
    put_count(out_, count);
  }

  void scan_range() {
    std::string line;
    if (seek(at(kHeadingColumn, "2-theta(min) ="), 0)) {
      read_line(lst_, line);
      const int a = first(line, "2-theta(min) =");
      const int b = first(line, "2-theta(max) =");
      put_text(out_, cols(line, a + 15, b - 1));
      put_text(out_, number_field(line, line_number(), b, b + 15, b + 25, "2-theta(max)"));
    } else {
      put_text(out_, "0.0");
      put_text(out_, "0.0");
    }
    // "STEP =" only at the start of its line: "NSTEP =" follows it on the same line.
    if (seek(at(kHeadingColumn, "STEP ="), 1)) {
      read_line(lst_, line);
      const int s = first(line, "STEP =");
      const int t = first(line, "NSTEP =");
      put_text(out_, cols(line, s + 7, t - 1));
      put_text(out_, number_field(line, line_number(), t, t + 8, t + 18, "NSTEP"));
    } else {
      put_text(out_, "0.0");
      put_text(out_, "0.0");
    }
  }

  void phases() {
    const Match heading = at(kHeadingColumn, "Phase #");
    int n = 0;
    for (int mode = 0; seek(heading, mode); mode = 1) {
      ++n;
      std::string h_line;
      read_line(lst_, h_line);
      // A job lists its phases once, numbered from 1: a number out of turn is a second
      // job's (two listings in one file), whose phases would be written twice.
      const std::size_t hash = h_line.find('#');
      const std::size_t digits = h_line.find_first_not_of("0123456789", hash + 1);
      if (digits > hash + 1 && digits != std::string::npos &&
          h_line.compare(hash + 1, digits - hash - 1, std::to_string(n)) != 0)
        fail(free_record({"PHASE #" + h_line.substr(hash + 1, digits - hash - 1) + " IS LISTED AGAIN IN LINE " +
                          std::to_string(line_number()) +
                          " OF THE LISTING: IT HOLDS MORE THAN ONE JOB; CONVERT THE LISTING OF ONE JOB"}));
    }
    if (n == 0) fail(free_record({"UNKNOWN NUMBER OF PHASES"}));
    nphase_ = n;
    put_text(out_, kPhaseBegin);
    put_count(out_, n);
    for (int p = 1; p <= n; ++p) {
      const std::string unknown = free_record({"UNKNOWN SPACE GROUP FOR PHASE", p});
      if (!seek(heading, p == 1 ? 0 : 1)) fail(unknown);
      const std::string h_line = line_or(unknown);
      const int h = first(h_line, "Phase #");
      put_text(out_, cols(h_line, h, h + 9));
      // The name whole: 25 characters of up to four bytes each may pass the 81 columns.
      std::string name = cols(h_line, h + 10, kLineWidth);
      name.resize(std::max<std::size_t>(81, shared::len_trim(name)), ' ');
      put_text(out_, name);

      const std::string s_line = line_or(unknown);
      if (!heading_at(s_line, kHeadingColumn, "Space group: ")) fail(unknown);
      const int g = first(s_line, "Space group:");
      const int q1 = first(s_line, "(");
      const int q2 = first(s_line, ",");
      if (q1 == 0 || q2 < q1) fail(unknown);
      put_text(out_, cols(s_line, g + 13, q1 - 1));
      put_text(out_, cols(s_line, q1 + 6, q2 - 1));
      const int t = first(s_line, "Setting #");
      if (t > 0) {
        put_text(out_, cols(s_line, q2 + 1, t - 3) + " " + cols(s_line, t + 9, t + 9));
      } else {
        const int r = first(s_line, ")");
        put_text(out_, cols(s_line, q2 + 1, r - 1) + " 1");
      }

      const std::string c_line = line_or(unknown);
      if (!heading_at(c_line, kHeadingColumn, "Crystal system")) fail(unknown);
      const int c = first(c_line, ":");
      const int k = first(c_line, ",");
      put_text(out_, cols(c_line, c + 2, k - 1));
      put_text(out_, cols(c_line, k + 2, k + 7));
      skipline(lst_, 1);
      refuse_user_symmetry(p, cols(h_line, h + 10, h + 90));
    }
    put_text(out_, kPhaseEnd);
  }

  // A phase whose symmetry the user gave lists its own conditions and operations under
  // its heading, whatever symbol it keeps; the CIF would take the space group's name,
  // number and operations from the database record and contradict them. The phase's
  // lines end at its equivalent positions (or at the next phase).
  void refuse_user_symmetry(int p, const std::string& name) {
    const Match user = at(kHeadingColumn, "Non-standard symmetry conditions");
    const Match end = at(kHeadingColumn, "Coordinates of equivalent positions");
    const Match next = at(kHeadingColumn, "Phase #");
    const auto start = lst_.position();
    std::string line;
    while (read_line(lst_, line)) {
      if (end(line) || next(line)) {
        lst_.backspace();
        return;
      }
      if (user(line)) {
        const std::string phase = shared::stripped(name);
        fail(free_record({"PHASE " + std::to_string(p) + (phase.empty() ? std::string() : " (" + phase + ")") +
                          " HAS SYMMETRY GIVEN BY THE USER (NON-STANDARD SYMMETRY CONDITIONS IN LINE " +
                          std::to_string(line_number()) +
                          " OF THE LISTING), WHICH A CIF OF tarsino CANNOT STATE; NO CIF IS WRITTEN"}));
      }
    }
    go_to(start);
  }

  void cell() {
    put_text(out_, kCellBegin);
    std::vector<double> values(7, 0.0);
    std::vector<double> sus(7, 0.0);
    lattice_pos_.assign(static_cast<std::size_t>(nphase_), 0);
    for (int p = 1; p <= nphase_; ++p) {
      const std::string unknown = free_record({"UNKNOWN UNIT CELL PARAMETERS FOR PHASE", p});
      if (!seek_phase(at(kHeadingColumn, kLatticeHeading), p)) fail(unknown);
      lattice_pos_[static_cast<std::size_t>(p - 1)] = lst_.position();
      skipline(lst_, 1);
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      const std::string heading = line_or(unknown);
      if (scanset(heading, "abc", 100, 3) == 0) fail(unknown);
      const std::string v_line = line_or(unknown);
      read_table_row(v_line, line_number(), kCellFirst, kCellWidths, false, values);
      put_phase_mark(out_, p);
      put(table_format(kCellRecord, values), fortio::Items(values));
      // The uncertainty line: "-" marks a value without one. A report printed before
      // the refinement has no such line; its s.u.s are then 0.
      std::string u_line;
      std::fill(sus.begin(), sus.end(), 0.0);
      if (read_line(lst_, u_line) && !shared::is_blank(u_line))
        read_table_row(u_line, line_number(), kCellFirst, kCellWidths, true, sus);
      put(table_format(kCellRecord, sus), fortio::Items(sus));
    }
    put_text(out_, kCellEnd);
  }

  struct SiteRows {
    std::string v, u;
    int v_no = 0, u_no = 0;
  };

  void sites() {
    nsite_.assign(static_cast<std::size_t>(nphase_), 0);
    indiv_.assign(static_cast<std::size_t>(nphase_), true);
    // A phase with displacement parameters has the long table; one whose sites carry
    // only g, x, y and z the short one.
    const Match long_table = at(kHeadingColumn, kStructureHeading);
    const Match short_table = at(kHeadingColumn, kShortStructureHeading);
    const Match either = [&](const std::string& l) { return long_table(l) || short_table(l); };

    put_text(out_, kAtomBegin);
    for (int p = 1; p <= nphase_; ++p) {
      const auto pi = static_cast<std::size_t>(p - 1);
      const std::string unknown = free_record({"UNKNOWN STRUCTURE PARAMETERS FOR PHASE", p});
      if (!seek_in_report(either, p)) fail(unknown);
      const std::string title = line_or(unknown);
      indiv_[pi] = long_table(title);
      const int i = kHeadingColumn;
      skipline(lst_, 1);  // the units line, or the blank line of the short table
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      const std::string heading = line_or(unknown);
      if (scanset(heading, "xyz", 100, 3) == 0) fail(unknown);
      // The rows, a value line and an uncertainty line per site, end at a blank line.
      std::vector<SiteRows> rows;
      std::string line;
      while (read_line(lst_, line) && !shared::is_blank(line)) {
        SiteRows r;
        r.v = line;
        r.v_no = line_number();
        if (!read_line(lst_, r.u) || shared::is_blank(r.u)) fail(unknown);
        r.u_no = line_number();
        rows.push_back(std::move(r));
      }
      nsite_[pi] = static_cast<int>(rows.size());
      put_phase_mark(out_, p);
      put_count(out_, nsite_[pi]);
      for (SiteRows& r : rows) {
        const std::string label = cols(r.v, i + 2, i + 10);
        // neq, g, n, x, y, z, B (U, the last field, is not taken).
        std::vector<double> row(7, 0.0);
        std::vector<double> su_row(7, 0.0);
        read_table_row(r.v, r.v_no, i + 11, kSiteWidths, false, row);
        read_table_row(r.u, r.u_no, i + 11, kSiteWidths, true, su_row);
        if (!(row[0] >= 0.0 && row[0] <= 999.0 && row[0] == std::floor(row[0])))
          bad_number("the multiplicity of site " + shared::stripped(label) + " is not a whole number from 0 to 999",
                     r.v_no);
        const int neq = static_cast<int>(row[0]);
        const std::vector<double> value = {row[1], row[3], row[4], row[5], row[6]};  // g, x, y, z, B
        const std::vector<double> su = {su_row[1], su_row[3], su_row[4], su_row[5], su_row[6]};
        put(table_format(kSiteRecord, value), fortio::Items(label, neq, value));
        put(table_format(kSiteSuRecord, su), fortio::Items(su));
      }
    }
    put_text(out_, kAtomEnd);
  }

  void species() {
    // The composition report prints "Number and mass ..."; looking for "Number and
    // weight ..." would fail on every listing the refinement program writes.
    const Match heading_text = at(kHeadingColumn, kSpeciesHeading);
    const std::string unknown = free_record({"UNKNOWN NUMBER OF SPECIES IN THE UNIT CELL"});
    put_text(out_, kAtypeBegin);
    for (int p = 1; p <= nphase_; ++p) {
      if (!seek_in_report(heading_text, p)) fail(unknown);
      skipline(lst_, 1);
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      const std::string heading = line_or(unknown);
      if (scanset(heading, "Atom", 100, 4) == 0) fail(unknown);
      const int a = first(heading, "Atom");
      std::vector<std::string> rows;
      std::string row;
      while (read_line(lst_, row) && first(row, "---") == 0) rows.push_back(cols(row, a, a + 2) + cols(row, a + 3, a + 18));
      put_phase_mark(out_, p);
      put_free(out_, static_cast<int>(rows.size()));
      for (const std::string& r : rows) put_text(out_, r);
    }
    put_text(out_, kAtypeEnd);
  }

  void thermal() {
    put_text(out_, kThermalBegin);
    for (int p = 1; p <= nphase_; ++p) {
      const auto pi = static_cast<std::size_t>(p - 1);
      // A phase whose sites carry only g, x, y and z has no displacement table: its
      // count is 0.
      const int m = indiv_[pi] ? nsite_[pi] : 0;
      put_phase_mark(out_, p);
      put_count(out_, m);
      if (!indiv_[pi]) continue;
      if (!seek_in_report(at(25, kDisplacementColumns), p)) fail_phase("UNKNOWN THERMAL PARAMETERS FOR PHASE", p);
      skipline(lst_, 1);
      for (int s = 1; s <= m; ++s) {
        const std::string value_missing = free_record({"UNKNOWN THERMAL PARAMETERS FOR ATOM ", s, " FOR PHASE ", p});
        const std::string su_missing = free_record({"UNKNOWN ESD VALUE FOR ATOM ", s, " FOR PHASE ", p});
        int end = 0;
        skipblank(lst_, end);
        if (end == 1) fail(value_missing);
        std::string v = line_or(value_missing);
        const int v_no = line_number();
        skipblank(lst_, end);
        if (end == 1) fail(su_missing);
        std::string u = line_or(su_missing);
        int f = 0;
        firstnb(v, 200, f);
        const std::string label = cols(v, f, f + 8);
        // 12 betas and U, Beq (Ueq, the last field, is not taken).
        std::vector<double> value(13, 0.0);
        std::vector<double> su(13, 0.0);
        read_table_row(v, v_no, f + 9, kThermalWidths, false, value);
        read_table_row(u, line_number(), f + 9, kThermalWidths, true, su);
        // The listing prints 10**6 times beta and U as whole numbers.
        for (std::size_t k = 0; k < 12; ++k) {
          value[k] *= 0.00001;
          su[k] *= 0.00001;
        }
        put(table_format(kThermalRecord, value), fortio::Items(label, value));
        put(table_format(kThermalSuRecord, su), fortio::Items(su));
      }
    }
    put_text(out_, kThermalEnd);
  }

  // The value after "name =" on a line, 0 when the line does not name it.
  double value_named(const std::string& line, std::string_view name, int line_no) {
    const int n = first(line, name);
    if (n == 0) return 0.0;
    std::vector<double> value(1, 0.0);
    read_reals(cols(line, n + static_cast<int>(name.size()), kLineWidth), value, line_no);
    return value[0];
  }

  void rfactors() {
    put_text(out_, kRfactorBegin);
    // A simulation has no reliability factors (run() has refused any other job
    // without them).
    const std::string unknown = free_record({"UNKNOWN R-FACTORS"});
    if (!has_final_) {
      put_text(out_, kRfactorEnd);
      return;
    }
    go_to(final_pos_);
    skipline(lst_, 1);
    if (!seek(at(kHeadingColumn, "Rwp ="), 1)) fail(unknown);
    const std::string line = line_or(unknown);
    const int no = line_number();
    for (std::string_view name : {"Rwp =", "Rp =", "RR =", "Re =", "S ="})
      if (first(line, name) == 0) fail(unknown);
    std::vector<double> r;
    for (std::string_view name : {"Rwp =", "Rp =", "RR =", "Re =", "S ="}) r.push_back(value_named(line, name, no));
    put(ratio_format(r, kRfactorFields.data()), fortio::Items(r));
    for (int p = 1; p <= nphase_; ++p) {
      put_phase_mark(out_, p);
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      skipline(lst_, 1);  // the phase name
      const std::string pl = line_or(unknown);
      if (!heading_at(pl, kHeadingColumn, "RI =")) fail(unknown);
      // A phase without a structure (the first of a Le Bail job) has no RF.
      std::vector<double> rp = {value_named(pl, "RI =", line_number()), value_named(pl, "RF =", line_number())};
      put(ratio_format(rp, kPhaseRfactorFields.data()), fortio::Items(rp));
    }
    put_text(out_, kRfactorEnd);
  }

  // One pass over the constraint lines after the heading: each constraint text (blanks
  // dropped, a ";" or a blank last column ends it) followed by one blank.
  std::vector<std::string> constraint_pass() {
    std::vector<std::string> result;
    std::string line;
    std::string text;
    while (read_line(lst_, line) && first(line, "A(") > 0) {
      for (int j = 1; j <= kLineWidth; ++j) {
        const char ch = line[static_cast<std::size_t>(j - 1)];
        const bool ends = ch == ';' || (j == kLineWidth && ch == ' ');
        if (ch != ' ' && ch != ';') text += ch;
        if (ends) {
          result.push_back(text + " ");
          text.clear();
        }
      }
    }
    return result;
  }

  void constraints() {
    const Match heading = [](const std::string& l) {
      return heading_at(l, kHeadingColumn, "Linear constraints") && shared::stripped(l) == "Linear constraints";
    };
    put_text(out_, kConstrBegin);
    if (!seek(heading, 0)) {
      put_free(out_, 0);
      put_text(out_, kConstrEnd);
      return;
    }
    skipline(lst_, 1);
    const std::vector<std::string> all = constraint_pass();
    put_free(out_, static_cast<int>(all.size()));
    for (const std::string& c : all) put_text(out_, c);
    put_text(out_, kConstrEnd);
  }

  // The label names of the parameter list: parameter number -> the label up to its
  // "/", for the first parameter of each label.
  std::vector<std::pair<int, std::string>> label_names() {
    std::vector<std::pair<int, std::string>> names;
    if (!seek(at(kHeadingColumn, kParameterList), 0)) return names;
    std::string line;
    read_line(lst_, line);
    // The rows follow the heading line ("No." from column 41) and end at a blank line.
    while (read_line(lst_, line) && shared::is_blank(line)) {
    }
    if (first(line, "No.") == 0) return names;
    while (read_line(lst_, line) && !shared::is_blank(line)) {
      const std::string label = cols(line, kListLabelFirst, kListLabelLast + 1);
      if (label.back() != ':') continue;
      int number = 0;
      fortio::StringSource src({cols(line, kListLabelLast + 2, kListNumberLast)});
      if (!fortio::read_list_from(src, number)) continue;
      std::string name = shared::stripped(label.substr(0, label.size() - 1));
      name = name.substr(0, name.find('/'));
      if (!name.empty()) names.emplace_back(number, name);
    }
    return names;
  }

  // The final parameter table, row by row, with the label names of the parameter list:
  // the refined values and s.u.s with all the digits the listing gives.
  void parameters() {
    put_text(out_, kParamBegin);
    std::vector<std::string> rows;
    const Match heading = at(8, kFinalTable);
    if (has_final_ && seek(heading, 0)) {
      const std::vector<std::pair<int, std::string>> labels = label_names();
      seek(heading, 0);
      std::string line;
      read_line(lst_, line);
      // The column heading: "No.", "A", "SIGMA" and perhaps "DELTA.A/SIGMA".
      while (read_line(lst_, line) && !(heading_at(line, 13, "No.") && first(line, "SIGMA") > 0)) {
      }
      const int name_col = first(line, "DELTA.A/SIGMA") > 0 ? kTableNameWithRatio : kTableNameWithoutRatio;
      while (read_line(lst_, line) && !shared::is_blank(line)) {
        const int no = line_number();
        int number = 0;
        fortio::StringSource src({cols(line, kTableNumberFirst, kTableNumberLast)});
        if (!fortio::read_list_from(src, number)) bad_number("parameter number in the final parameter table", no);
        const std::string value =
            shared::stripped(cols(line, kTableValueFirst, kTableValueFirst + kTableFieldWidth - 1));
        const std::string su = shared::stripped(cols(line, kTableSuFirst, kTableSuFirst + kTableFieldWidth - 1));
        // Both must be numbers: a damaged row would pair a parameter with another's value.
        for (const std::string* t : {&value, &su}) {
          double x = 0.0;
          if ((t == &value || !t->empty()) && !fortio::read_real_text(*t, x))
            bad_number("'" + *t + "' in the final parameter table", no);
        }
        std::string label;
        for (const auto& [n, name] : labels)
          if (n == number) label = name;
        std::string name = cols(line, name_col, kLineWidth);
        name.resize(shared::len_trim(name));
        rows.push_back(fortio::format_records(kParamFormat, fortio::Items(number, label, value, su, name)).at(0));
      }
    }
    put_free(out_, static_cast<int>(rows.size()));
    for (std::string& r : rows) out_.write_record(std::move(r));
    put_text(out_, kParamEnd);
  }
};

}  // namespace

std::string read_fields(std::string_view line, int first, const std::vector<int>& widths, bool su_row,
                        std::vector<double>& values) {
  const std::string row(line);
  std::vector<std::string> tokens;
  std::string token;
  auto end_token = [&] {
    if (!token.empty()) tokens.push_back(token);
    token.clear();
  };
  for (auto k = static_cast<std::size_t>(std::max(first - 1, 0)); k < row.size(); ++k) {
    const char ch = row[k];
    if (ch == ' ') {
      end_token();
    } else if (ch == '-' && (su_row || placeholder_dash(row, k))) {
      end_token();
      tokens.emplace_back("0");
    } else {
      token += ch;
    }
  }
  end_token();
  const std::size_t need = values.size();
  const std::string fewer =
      "fewer than " + std::to_string(need) + " values in '" + shared::stripped(cols(row, first, kLineWidth)) + "'";
  auto by_blanks = [&](std::vector<double>& out) {
    if (tokens.size() < need) return false;
    for (std::size_t k = 0; k < need; ++k)
      if (!fortio::read_real_text(tokens[k], out[k])) return false;
    return true;
  };
  std::string why;  // the fault of the reading by columns
  auto by_columns = [&](std::vector<double>& out) {
    int a = first;
    for (std::size_t k = 0; k < need; ++k) {
      const int b = a + widths[k] - 1;
      std::string text = shared::stripped(cols(row, a, b));
      if (text == "-") text = "0";
      if (text.empty()) {
        why = fewer;
        return false;
      }
      if (const fortio::ReadResult r = fortio::read_real_text(text, out[k]); !r) {
        why = r.message;
        return false;
      }
      a = b + 1;
    }
    return true;
  };
  // A number in every field: the row is read by its blanks (a widened field moves the
  // columns after it). Fewer: by the fixed columns first, by the blanks where those give
  // no numbers. A row read neither way gets the fault of the fixed columns, which names
  // the field.
  std::vector<double> in_columns(need, 0.0), in_blanks(need, 0.0);
  const bool columns = by_columns(in_columns);
  const bool blanks = by_blanks(in_blanks);
  if (columns && tokens.size() < widths.size()) {
    values = in_columns;
    return {};
  }
  if (blanks) {
    values = in_blanks;
    return {};
  }
  return why.empty() ? fewer : why;
}

int listing_mode(fortio::RecordFile& listing) {
  listing.rewind();
  std::string line;
  while (read_line(listing, line))
    if (is_run_line(line)) return run_mode(line);
  return -1;
}

std::optional<std::string> job_stop(const fortio::RecordFile& listing) {
  const std::vector<std::string>& lines = listing.records();
  const auto blank = [&](std::size_t i) { return shared::is_blank(lines[i]); };
  std::size_t end = lines.size();
  while (end > 0 && shared::stripped(lines[end - 1]) != "*** End of job ***") --end;
  if (end == 0) return std::string();
  // Lines [first, last) before the end line: the last block of text and the empty
  // lines around it.
  std::size_t last = end - 1;
  std::size_t after = 0;
  while (last > 0 && blank(last - 1)) {
    --last;
    ++after;
  }
  std::size_t first = last;
  while (first > 0 && !blank(first - 1)) --first;
  std::size_t before = 0;
  while (first > before && blank(first - 1 - before)) ++before;
  if (first == last || after != 3 || (before < 2 && first != 0)) return std::nullopt;
  const std::string& top = lines[first];
  if (top.find_first_not_of(' ') != 11) return std::nullopt;
  // What a job that goes on to its normal end prints last at column 12, however many
  // empty lines the report before it left: the count of the reflection files' groups,
  // and the warning that the control input is not rewritten with values the next run
  // would refuse.
  const std::string head = shared::stripped(top);
  if (head.starts_with("NEXCLD =") ||
      (head.starts_with("The control input ") &&
       head.find(" is not rewritten (NUPDT 1): the next run would stop on the refined values: ") != std::string::npos))
    return std::nullopt;
  std::string message;
  for (std::size_t i = first; i < last; ++i) message += (message.empty() ? "" : " ") + shared::stripped(lines[i]);
  return message;
}

void readlst(fortio::RecordFile& listing, fortio::RecordFile& intermediate, int& success) {
  success = 0;
  try {
    Reader(listing, intermediate).run();
    success = 1;
  } catch (const ReadFailure& failure) {
    terminal() << free_record({"WRONG INPUT FILE"}) << '\n' << failure.line << '\n';
    report_stop("WRONG INPUT FILE: " + failure.line);
  }
}

}  // namespace cifconv
