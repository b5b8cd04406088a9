#include "cifconv/spgpos.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/sg_names.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

namespace {

// A translation component n/d, kept reduced and in [0, 1). Exact fractions give the
// same texts as the usual tables of complements and shifts (1/4 + 1/3 = 7/12) and stay
// right for any denominator.
struct Fraction {
  int num = 0;
  int den = 1;
  Fraction() = default;
  Fraction(int n, int d) : num(((n % d) + d) % d), den(d) {
    const int g = std::gcd(num, den);
    if (g > 1) {
      num /= g;
      den /= g;
    }
    if (num == 0) den = 1;
  }
  Fraction operator+(Fraction o) const { return {num * o.den + o.num * den, den * o.den}; }
  Fraction complement() const { return {den - num, den}; }
  std::string text() const { return num == 0 ? std::string() : std::to_string(num) + "/" + std::to_string(den); }
};

// One coordinate of a position: up to two terms of coordinate letters with their
// signs, and a translation that is always added.
struct Component {
  std::array<char, 2> sign{' ', ' '};
  std::array<std::string, 2> letters;
  Fraction shift;

  std::string text() const {
    std::string t;
    for (std::size_t k = 0; k < 2; ++k) {
      if (sign[k] != ' ') t += sign[k];
      t += letters[k];
    }
    if (shift.num != 0) t += "+" + shift.text();
    return t;
  }
  Component inverse() const {
    Component c = *this;
    c.sign[0] = sign[0] == '-' ? ' ' : '-';
    if (sign[1] != ' ') c.sign[1] = sign[1] == '-' ? '+' : '-';
    c.shift = shift.complement();
    return c;
  }
};

using Position = std::array<Component, 3>;

[[noreturn]] void bad_operation(std::string_view line, std::string_view where) {
  std::string msg = "BAD SYMMETRY OPERATION";
  if (!where.empty()) msg += " IN " + std::string(where);
  endprog_database(msg + ": " + std::string(line));
}

// A component such as "-x+y", "x+1/2", "1/2+x" or "-z-1/4" (blanks removed before). A
// translation with a "-" is taken as its complement, so "-1/4" is "+3/4".
Component parse_component(std::string_view comp, std::string_view line, std::string_view where) {
  Component c;
  std::size_t nterms = 0;
  bool have_shift = false;
  std::size_t i = 0;
  if (comp.empty()) bad_operation(line, where);
  while (i < comp.size()) {
    char sign = '+';
    if (comp[i] == '+' || comp[i] == '-') sign = comp[i++];
    if (i >= comp.size()) bad_operation(line, where);
    if (std::isalpha(static_cast<unsigned char>(comp[i]))) {
      std::string letters;
      while (i < comp.size() && std::isalpha(static_cast<unsigned char>(comp[i]))) letters += comp[i++];
      if (nterms >= 2 || letters.size() > 2) bad_operation(line, where);
      c.sign[nterms] = sign;
      c.letters[nterms] = letters;
      ++nterms;
    } else if (std::isdigit(static_cast<unsigned char>(comp[i]))) {
      int n = 0, d = 0;
      std::size_t j = i;
      while (j < comp.size() && std::isdigit(static_cast<unsigned char>(comp[j])) && n < 1000) n = 10 * n + (comp[j++] - '0');
      if (j >= comp.size() || comp[j] != '/' || have_shift) bad_operation(line, where);
      ++j;
      const std::size_t dstart = j;
      while (j < comp.size() && std::isdigit(static_cast<unsigned char>(comp[j])) && d < 1000) d = 10 * d + (comp[j++] - '0');
      if (j == dstart || d == 0) bad_operation(line, where);
      Fraction f(n, d);
      c.shift = sign == '-' ? f.complement() : f;
      have_shift = true;
      i = j;
    } else {
      bad_operation(line, where);
    }
  }
  if (c.sign[0] == '+') c.sign[0] = ' ';
  return c;
}

Position parse_operation(const std::string& line, std::string_view where) {
  std::string t;
  for (char ch : line)
    if (ch != ' ' && ch != '\t') t += ch;
  const std::size_t c1 = t.find(',');
  const std::size_t c2 = t.rfind(',');
  if (c1 == std::string::npos || c2 == c1) bad_operation(line, where);
  return {parse_component(std::string_view(t).substr(0, c1), line, where),
          parse_component(std::string_view(t).substr(c1 + 1, c2 - c1 - 1), line, where),
          parse_component(std::string_view(t).substr(c2 + 1), line, where)};
}

void write_position(fortio::RecordFile& cif, int n, const Position& p) {
  const std::string x = p[0].text(), y = p[1].text(), z = p[2].text();
  cif.write_record(fortio::format_records("(3X,I3,3X,5A)", fortio::Items(n, x, ",", y, ",", z)).at(0));
}

// The lattice centring translations of a symbol's first letter; R only on hexagonal
// axes (Laue-class codes 9 and 11).
std::vector<std::array<Fraction, 3>> centring(char lattice, int laue) {
  const Fraction o, h(1, 2), t1(1, 3), t2(2, 3);
  switch (lattice) {
    case 'I': return {{h, h, h}};
    case 'A': return {{o, h, h}};
    case 'B': return {{h, o, h}};
    case 'C': return {{h, h, o}};
    case 'F': return {{h, h, o}, {h, o, h}, {o, h, h}};
    case 'R':
      if (laue == 9 || laue == 11) return {{t2, t1, t1}, {t1, t2, t2}};
      return {};
    default: return {};
  }
}

// The reply to the question on the lattice translations: an integer on one line of
// standard input; no reply ends the program (the positions would be incomplete
// without a decision).
int ask_translations() {
  terminal() << free_record({"DO YOU WONT TO ADD LATTICE TRANSLATIONS?  (1-YES/2-NO)"}) << '\n';
  terminal().flush();
  std::string line;
  int reply = 0;
  while (std::getline(terminal_input(), line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    fortio::StringSource src({line});
    if (fortio::read_list_from(src, reply)) return reply;
    break;
  }
  endprog("NO ANSWER TO THE QUESTION ON LATTICE TRANSLATIONS");
}

}  // namespace

std::string database_path(std::string_view kind) {
  const std::string file = !kind.empty() && kind[0] == 'I' ? "spgri" : "spgra";
  const char* env = std::getenv("DATABASE");
  const std::string dir = env ? shared::stripped(env) : std::string();
  if (dir.empty()) endprog_database("ENVIRONMENT VARIABLE DATABASE IS NOT SET: IT MUST NAME THE DIRECTORY OF " + file);
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

fortio::RecordFile opendatabase(std::string_view kind) {
  const std::string path = database_path(kind);
  // The generated files have a few thousand lines of at most 28 characters (data/README.md);
  // these bounds leave room for far larger ones and keep a file of nothing but line ends,
  // or a device without end, from filling memory.
  constexpr fortio::ReadLimits kLimits{100000, 1000, std::size_t{8} << 20};
  const std::string file = "THE SPACE-GROUP FILE " + path + " (DIRECTORY FROM THE ENVIRONMENT VARIABLE DATABASE)";
  auto loaded = fortio::RecordFile::load(path, kLimits);
  if (const std::string fault = bound_fault(file, "A SPACE-GROUP FILE", loaded, kLimits); !fault.empty()) endprog_database(fault);
  if (!loaded.file) endprog_database("CANNOT OPEN THE SPACE-GROUP FILE " + path + " (CHECK THE ENVIRONMENT VARIABLE DATABASE)");
  return std::move(*loaded.file);
}

void simpos(fortio::RecordFile& cif, fortio::RecordFile& db, int laue, int centro, int ns, std::string_view symbol,
            int& answer, std::string_view where) {
  std::vector<Position> pos;
  for (int i = 0; i < ns; ++i) {
    std::string line;
    if (!db.next_record(line)) endprog_database("SPACE-GROUP RECORD ENDS BEFORE ITS OPERATIONS" + (where.empty() ? std::string() : " IN " + std::string(where)));
    pos.push_back(parse_operation(line, where));
  }
  if (centro == 1)
    for (int i = 0; i < ns; ++i) {
      const Position& p = pos[static_cast<std::size_t>(i)];
      pos.push_back({p[0].inverse(), p[1].inverse(), p[2].inverse()});
    }
  const int npos = static_cast<int>(pos.size());
  for (int n = 1; n <= npos; ++n) write_position(cif, n, pos[static_cast<std::size_t>(n - 1)]);

  const auto shifts = centring(symbol.empty() ? ' ' : symbol[0], laue);
  if (shifts.empty()) return;
  if (answer == 0) answer = ask_translations();
  if (answer != 1) return;
  int u = 0;
  for (const auto& shift : shifts) {
    ++u;
    for (int n = 1; n <= npos; ++n) {
      Position p = pos[static_cast<std::size_t>(n - 1)];
      for (std::size_t k = 0; k < 3; ++k) p[k].shift = p[k].shift + shift[k];
      write_position(cif, u * npos + n, p);
    }
  }
}

namespace {

// The header of a space-group record, the file standing on its reflection-condition
// line.
struct RecordHeader {
  int laue = 0;
  int centro = 0;
  int ns = 0;
  std::string symbol;  // as VORNIK takes it: ten columns after three blanks, trimmed
};

RecordHeader find_record(fortio::RecordFile& db, const std::string& path, int number, int setting) {
  std::string header;
  while (db.next_record(header)) {
    int num = 0, set = 0;
    RecordHeader h;
    std::string rest;
    if (!fortio::read_fmt(header, "(5I3,A)", num, set, h.laue, h.centro, h.ns, fortio::Chars{&rest, 80}) || h.ns < 1)
      endprog_database("BAD SPACE-GROUP HEADER IN " + path + ": " + header);
    if (num == number && set == setting) {
      h.symbol = shared::stripped(rest.substr(std::min<std::size_t>(3, rest.size()), 10));
      return h;
    }
    for (int k = 0; k <= h.ns; ++k) db.next_record(header);
  }
  endprog("SPACE GROUP " + std::to_string(number) + ", SETTING " + std::to_string(setting) + " IS NOT IN " + path);
}

}  // namespace

void write_positions(fortio::RecordFile& cif, std::string_view kind, int number, int setting, std::string_view symbol,
                     int& answer) {
  const std::string path = database_path(kind);
  fortio::RecordFile db = opendatabase(kind);
  const RecordHeader h = find_record(db, path, number, setting);
  std::string conditions;
  db.next_record(conditions);
  simpos(cif, db, h.laue, h.centro, h.ns, symbol, answer, path);
}

std::string database_symbol(std::string_view kind, int number, int setting) {
  fortio::RecordFile db = opendatabase(kind);
  return find_record(db, database_path(kind), number, setting).symbol;
}

}  // namespace cifconv

namespace cifconv {

const SpaceGroupName* find_space_group_name(std::string_view kind, int number, int setting) {
  const char letter = !kind.empty() && kind[0] == 'I' ? 'I' : 'A';
  for (const SpaceGroupName& n : space_group_names())
    if (n.letter == letter && n.number == number && n.setting == setting) return &n;
  return nullptr;
}

}  // namespace cifconv
