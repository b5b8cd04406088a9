#include "cifconv/listing_reader.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "cifconv/intermediate.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"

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
    if (line.find_first_not_of(' ') != std::string::npos) {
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

bool is_blank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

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
    general();
    phases();
    cell();
    sites();
    species();
    thermal();
    rfactors();
    constraints();
  }

 private:
  fortio::RecordFile& lst_;
  fortio::RecordFile& out_;
  int nphase_ = 0;
  std::vector<int> nsite_;  // m(p)
  std::vector<int> nspec_;  // k(p)

  bool search(std::string_view text, int mode) {
    int found = 0;
    findstring(mode, lst_, text, static_cast<int>(text.size()), found);
    return found == 1;
  }
  // The search of a per-phase block: from the start for phase 1, onward after it.
  bool search_phase(std::string_view text, int p) { return search(text, p == 1 ? 0 : 1); }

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

  // Free-format read of reals from one text (an internal read) cut from listing line
  // line_no (0: the line read last): the text must hold them all.
  void read_reals(const std::string& text, std::vector<double>& values, int line_no = 0) {
    if (line_no == 0) line_no = line_number();
    fortio::StringSource src({text});
    fortio::InItems items;
    for (double& v : values) items.add(v);
    const fortio::ReadResult r = fortio::read_list(src, items);
    if (r.status == fortio::ReadStatus::end_of_file)
      bad_number("fewer than " + std::to_string(values.size()) + " values in '" + trimmed(text) + "'", line_no);
    if (!r) bad_number(r.message, line_no);
  }

  // Free-format read from the listing itself, going on to the next lines as needed.
  void read_file(fortio::InItems& items) {
    const fortio::ReadResult r = fortio::read_list(lst_, items);
    if (r.status == fortio::ReadStatus::end_of_file) bad_number("end of the listing inside a list of values");
    if (!r) bad_number(r.message);
  }

  static std::string trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
  }

  void put(std::string_view fmt, const fortio::Items& items) {
    for (std::string& rec : fortio::format_records(fmt, items)) out_.write_record(std::move(rec));
  }

  void general() {
    // Listing check.
    if (!search("NPRINT = ", 0)) fail(free_record({" NPRINT(OUTPUT MODE) > 0"}));
    put_text(out_, kGeneralBegin);
    lst_.rewind();

    // Method.
    int method = 1;
    if (search("TOF neutron diffraction", 0)) {
      method = 0;
    } else if (!search("X-ray and neutron diffraction", 0)) {
      fail(free_record({"UNKNOWN RIETVELD ANALYSIS METHOD"}));
    }
    put(kMethodFormat, fortio::Items(method));

    std::string line;
    if (method == 1) {
      // Beam, searched onward from the method line.
      if (!search("NBEAM = ", 1)) fail(free_record({"UNKNOWN BEAM TYPE"}));
      read_line(lst_, line);
      const int i = first(line, "NBEAM = ");
      put_free(out_, cols(line, i + 8, i + 8));

      // Wavelength.
      if (!search("Wavelength", 0) && !search("WAVELENGTH", 0)) fail(free_record({"UNKNOWN WAVELENGTH"}));
      read_line(lst_, line);
      const int j = first(line, "=");
      put_free(out_, cols(line, j + 2, j + 8));
    }

    // Radius and density.
    if (search("RADIUS", 0)) {
      read_line(lst_, line);
      const int r = first(line, "RADIUS");
      const int d = first(line, "DENSTY");
      put_free(out_, cols(line, r + 8, r + 13));
      put_free(out_, cols(line, d + 8, d + 13));
    } else {
      put_free(out_, "0");
      put_free(out_, "0");
    }

    atom_types();
    put_text(out_, kGeneralSeparator);

    if (method == 1) scan_range();
    put_text(out_, kGeneralEnd);
  }

  void atom_types() {
    const std::string types_unknown = free_record({"UNKNOWN NUMBER OF ATOMS"});
    if (!search("Atom", 0)) fail(types_unknown);
    std::string line;
    read_line(lst_, line);  // the heading
    int end = 0;
    skipblank(lst_, end);
    if (end == 1) fail(free_record({"UNKNOWN TYPE OF ATOMS"}));
    int count = 0;
    while (read_line(lst_, line)) {
      if (is_blank(line) || scanset(line, "0123456789", 100, 10) == 0) break;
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
    put(kCountFormat, fortio::Items(count));
  }

  void scan_range() {
    std::string line;
    if (search("2-theta(min) =", 0)) {
      read_line(lst_, line);
      const int a = first(line, "2-theta(min) =");
      const int b = first(line, "2-theta(max) =");
      put_text(out_, cols(line, a + 15, b - 1));
      put_text(out_, cols(line, b + 15, b + 25));
    } else {
      put_text(out_, "0.0");
      put_text(out_, "0.0");
    }
    if (search("STEP =", 1)) {
      read_line(lst_, line);
      const int s = first(line, "STEP =");
      const int t = first(line, "NSTEP =");
      put_text(out_, cols(line, s + 7, t - 1));
      put_text(out_, cols(line, t + 8, t + 18));
    } else {
      put_text(out_, "0.0");
      put_text(out_, "0.0");
    }
  }

  void phases() {
    int n = 0;
    for (int mode = 0; search("Phase #", mode); mode = 1) {
      ++n;
      skipline(lst_, 1);
    }
    if (n == 0) fail(free_record({"UNKNOWN NUMBER OF PHASES"}));
    nphase_ = n;
    put_text(out_, kPhaseBegin);
    put(kCountFormat, fortio::Items(n));
    for (int p = 1; p <= n; ++p) {
      const std::string unknown = free_record({"UNKNOWN SPACE GROUP FOR PHASE", p});
      if (!search_phase("Phase #", p)) fail(unknown);
      const std::string h_line = line_or(unknown);
      const int h = first(h_line, "Phase #");
      put_text(out_, cols(h_line, h, h + 9));
      put_text(out_, cols(h_line, h + 10, h + 90));

      const std::string s_line = line_or(unknown);
      const int g = first(s_line, "Space group:");
      const int q1 = first(s_line, "(");
      const int q2 = first(s_line, ",");
      put_text(out_, cols(s_line, g + 13, q1 - 1));
      put_text(out_, cols(s_line, q1 + 6, q2 - 1));
      const int t = first(s_line, "Setting #");
      if (t > 0) {
        put_text(out_, cols(s_line, q2 + 1, t - 3) + " " + cols(s_line, t + 9, t + 9));
      } else {
        const int r = first(s_line, ")");
        put_text(out_, cols(s_line, q1 + 8, r - 1) + " 1");
      }

      const std::string c_line = line_or(unknown);
      const int c = first(c_line, ":");
      const int k = first(c_line, ",");
      put_text(out_, cols(c_line, c + 2, k - 1));
      put_text(out_, cols(c_line, k + 2, k + 7));
      skipline(lst_, 1);
    }
    put_text(out_, kPhaseEnd);
  }

  void cell() {
    put_text(out_, kCellBegin);
    std::vector<double> values(7, 0.0);
    std::vector<double> sus(7, 0.0);
    for (int p = 1; p <= nphase_; ++p) {
      const std::string unknown = free_record({"UNKNOWN UNIT CELL PARAMETERS FOR PHASE", p});
      if (!search_phase("Lattice parameters", p)) fail(unknown);
      skipline(lst_, 1);
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      const std::string heading = line_or(unknown);
      if (scanset(heading, "abc", 100, 3) == 0) fail(unknown);
      fortio::InItems items;
      items.add(values);
      read_file(items);
      put_phase_mark(out_, p);
      put(kCellFormat, fortio::Items(values));
      // The uncertainty line: "-" marks a value without one. A report printed before
      // the refinement has no such line; its s.u.s are then 0.
      std::string u_line;
      std::fill(sus.begin(), sus.end(), 0.0);
      if (read_line(lst_, u_line) && !is_blank(u_line)) {
        std::replace(u_line.begin(), u_line.end(), '-', '0');
        read_reals(u_line, sus);
      }
      put(kCellFormat, fortio::Items(sus));
    }
    put_text(out_, kCellEnd);
  }

  void sites() {
    // Counting pass.
    nsite_.assign(static_cast<std::size_t>(nphase_), 0);
    for (int p = 1; p <= nphase_; ++p) {
      const std::string unknown = free_record({"UNKNOWN STRUCTURE PARAMETERS FOR PHASE", p});
      if (!search_phase("Structure parameters", p)) fail(unknown);
      skipline(lst_, 2);
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      const std::string heading = line_or(unknown);
      if (scanset(heading, "xyz", 100, 3) == 0) fail(unknown);
      int m = 0;
      std::string line;
      // The table ends at a blank line (or the end of the listing).
      while (read_line(lst_, line) && !is_blank(line)) {
        if (!read_line(lst_, line)) break;
        ++m;
      }
      nsite_[static_cast<std::size_t>(p - 1)] = m;
    }

    // Writing pass.
    put_text(out_, kAtomBegin);
    for (int p = 1; p <= nphase_; ++p) {
      const std::string unknown = free_record({"UNKNOWN STRUCTURE PARAMETERS FOR PHASE", p});
      const int m = nsite_[static_cast<std::size_t>(p - 1)];
      put_phase_mark(out_, p);
      put(kCountFormat, fortio::Items(m));
      if (!search_phase("Structure parameters", p)) fail(unknown);
      const std::string title = line_or(unknown);
      const int i = first(title, "Structure parameters");
      skipline(lst_, 1);
      int end = 0;
      skipblank(lst_, end);
      skipline(lst_, 1);
      for (int s = 1; s <= m; ++s) {
        std::string v = line_or(unknown);
        std::string u = line_or(unknown);
        for (int j = std::max(i + 12, 1); j <= kLineWidth; ++j) {
          const auto at = static_cast<std::size_t>(j - 1);
          if (v[at] == '-' && (j == kLineWidth || v[at + 1] != '0')) v[at] = '0';
          if (u[at] == '-') u[at] = '0';
        }
        const std::string label = cols(v, i + 2, i + 10);
        int neq = 0;
        int neq_column = 0;  // the "-" under neq
        std::vector<double> value(5, 0.0);  // g, x, y, z, B
        std::vector<double> su(5, 0.0);
        read_site(cols(v, i + 12, kLineWidth), neq, value, line_number() - 1);
        read_site(cols(u, i + 12, kLineWidth), neq_column, su, line_number());
        put(kSiteFormat, fortio::Items(label, neq, value));
        put(kSiteSuFormat, fortio::Items(su));
      }
    }
    put_text(out_, kAtomEnd);
  }

  // A site row from its neq column on: neq, g, n (skipped), x, y, z, B.
  void read_site(const std::string& text, int& neq, std::vector<double>& gxyzb, int line_no) {
    double n = 0.0;
    fortio::StringSource src({text});
    fortio::InItems items;
    items.add(neq);
    items.add(gxyzb[0]);
    items.add(n);
    for (std::size_t k = 1; k < 5; ++k) items.add(gxyzb[k]);
    const fortio::ReadResult r = fortio::read_list(src, items);
    if (r.status == fortio::ReadStatus::end_of_file)
      bad_number("fewer than 7 values in '" + trimmed(text) + "'", line_no);
    if (!r) bad_number(r.message, line_no);
  }

  void species() {
    // The composition report prints "Number and mass ..."; looking for "Number and
    // weight ..." would fail on every listing the refinement program writes.
    constexpr std::string_view heading_text = "Number and mass of each species in the unit cell,";
    const std::string unknown = free_record({"UNKNOWN NUMBER OF SPECIES IN THE UNIT CELL"});
    // Counting pass.
    nspec_.assign(static_cast<std::size_t>(nphase_), 0);
    for (int p = 1; p <= nphase_; ++p) {
      if (!search_phase(heading_text, p)) fail(unknown);
      skipline(lst_, 1);
      int end = 0;
      skipblank(lst_, end);
      if (end == 1) fail(unknown);
      const std::string heading = line_or(unknown);
      if (scanset(heading, "Atom", 100, 4) == 0) fail(unknown);
      int k = 0;
      std::string line;
      while (read_line(lst_, line) && first(line, "---") == 0) ++k;
      nspec_[static_cast<std::size_t>(p - 1)] = k;
    }

    // Writing pass.
    put_text(out_, kAtypeBegin);
    for (int p = 1; p <= nphase_; ++p) {
      if (!search_phase(heading_text, p)) continue;
      put_phase_mark(out_, p);
      put_free(out_, nspec_[static_cast<std::size_t>(p - 1)]);
      skipline(lst_, 1);
      int end = 0;
      skipblank(lst_, end);
      const std::string heading = line_or(unknown);
      const int a = first(heading, "Atom");
      std::string row;
      while (read_line(lst_, row) && first(row, "---") == 0)
        put_text(out_, cols(row, a, a + 2) + cols(row, a + 3, a + 18));
    }
    put_text(out_, kAtypeEnd);
  }

  // A "-" in a row of values stands for a value the listing does not give when no
  // digit or point follows it; a sign is always followed by the number's first digit.
  static bool placeholder_dash(const std::string& line, std::size_t at) {
    if (line[at] != '-') return false;
    if (at + 1 >= line.size()) return true;
    const char next = line[at + 1];
    return !(std::isdigit(static_cast<unsigned char>(next)) || next == '.');
  }

  void thermal() {
    put_text(out_, kThermalBegin);
    for (int p = 1; p <= nphase_; ++p) {
      const int m = nsite_[static_cast<std::size_t>(p - 1)];
      put_phase_mark(out_, p);
      put(kCountFormat, fortio::Items(m));
      if (!search_phase("beta11  beta22  beta33", p)) fail_phase("UNKNOWN THERMAL PARAMETERS FOR PHASE", p);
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
        for (int j = f + 10; j <= kLineWidth; ++j) {
          const auto at = static_cast<std::size_t>(j - 1);
          if (u[at] == '-') u[at] = '0';
          if (placeholder_dash(v, at)) v[at] = '0';
        }
        const std::string label = cols(v, f, f + 8);
        std::vector<double> value(13, 0.0);
        std::vector<double> su(13, 0.0);
        read_reals(cols(v, f + 10, kLineWidth), value, v_no);
        read_reals(cols(u, f + 10, kLineWidth), su, line_number());
        // The listing prints 10**6 times beta and U as whole numbers.
        for (std::size_t k = 0; k < 12; ++k) {
          value[k] *= 0.00001;
          su[k] *= 0.00001;
        }
        put(kThermalFormat, fortio::Items(label, value));
        put(kThermalSuFormat, fortio::Items(su));
      }
    }
    put_text(out_, kThermalEnd);
  }

  // Takes the value after the next "=" in line and drops the text up to that "=".
  double value_after_equals(std::string& line) {
    const int e = first(line, "=");
    std::string rest = cols(line, e + 1, kLineWidth);
    std::vector<double> value(1, 0.0);
    read_reals(rest, value);
    rest.resize(kLineWidth, ' ');
    line = std::move(rest);
    return value[0];
  }

  void rfactors() {
    put_text(out_, kRfactorBegin);
    if (search("Rwp =", 0)) {
      const std::string unknown = free_record({"UNKNOWN R-FACTORS"});
      std::string line = line_or(unknown);
      for (std::string_view name : {"Rwp", "Rp", "RR", "Re"})
        if (first(line, name) == 0) fail(unknown);
      std::vector<double> r(4, 0.0);
      for (double& x : r) x = value_after_equals(line);
      put(kRfactorFormat, fortio::Items(r));
      for (int p = 1; p <= nphase_; ++p) {
        put_phase_mark(out_, p);
        int end = 0;
        skipblank(lst_, end);
        if (end == 1) fail(unknown);
        skipline(lst_, 1);
        line = line_or(unknown);
        std::vector<double> rp(2, 0.0);
        for (double& x : rp) x = value_after_equals(line);
        put(kPhaseRfactorFormat, fortio::Items(rp));
      }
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
    if (!search("Linear constraints", 0)) {
      put_text(out_, kConstrBegin);
      put_free(out_, 0);
      put_text(out_, kConstrEnd);
      return;
    }
    skipline(lst_, 1);
    const std::size_t count = constraint_pass().size();
    put_text(out_, kConstrBegin);
    put_free(out_, static_cast<int>(count));
    search("Linear constraints", 0);
    skipline(lst_, 1);
    for (const std::string& c : constraint_pass()) put_text(out_, c);
    put_text(out_, kConstrEnd);
  }
};

}  // namespace

void readlst(fortio::RecordFile& listing, fortio::RecordFile& intermediate, int& success) {
  success = 0;
  try {
    Reader(listing, intermediate).run();
    success = 1;
  } catch (const ReadFailure& failure) {
    terminal() << free_record({"WRONG INPUT FILE"}) << '\n' << failure.line << '\n';
  }
}

}  // namespace cifconv
