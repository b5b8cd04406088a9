/*
 * Turns the PARAM section of the intermediate file into rows of value, printed unit and s.u.,
 * indexed by parameter number and by phase and site. The constructor builds both indexes, so the
 * rows must be complete before it runs. Constraint records come in afterwards through
 * add_constraint, which needs the rows to resolve references to parameter numbers. dependence then
 * follows the stored ties down to independent parameters and returns one coefficient for each. An
 * Uncertainties object loaded by fill turns such a function into an s.u.
 */
#include "cifconv/final_table.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

namespace {

// The parameter names of a site as the table prints them, after the eleven columns
// that hold the site's label on its first parameter.
constexpr std::string_view kOccupancy = "Occupation factor, g";
constexpr std::string_view kIsotropicB = "Isotropic atomic displacement parameter, B";
constexpr std::string_view kBeta = "Anisotropic atomic displacement parameter, beta";
constexpr std::string_view kScale = "Scale factor, s";
constexpr std::string_view kLattice = "Lattice parameter, ";
// "Mg1" and eight blanks make up these columns, and the parameter's own name starts at index 11.
constexpr std::size_t kSiteNameColumn = 11;

// Positions of the site-parameter names a reference may use (first parameter: 1).
int item_position(std::string_view item) {
  struct Name {
    std::string_view text;
    int position;
  };
  // B, beta11 and B11 share position 5, so each of them leads to the fifth parameter of the site,
  // whichever kind the table holds there. The comparison is exact, case included.
  static constexpr Name kNames[] = {{"g", 1},      {"x", 2},      {"y", 3},      {"z", 4},      {"B", 5},
                                    {"beta11", 5}, {"B11", 5},    {"beta22", 6}, {"B22", 6},    {"beta33", 7},
                                    {"B33", 7},    {"beta12", 8}, {"B12", 8},    {"beta13", 9}, {"B13", 9},
                                    {"beta23", 10}, {"B23", 10}};
  for (const Name& n : kNames)
    if (n.text == item) return n.position;
  return 0;
}

// A constraint's right side term by term: [sign][coefficient*]A(reference) or a
// constant. False when the text does not read so.
struct Term {
  double coef = 1.0;
  std::string reference;  // empty for a constant
};
// Expects text without blanks, as add_constraint passes it. "0.5*A(O1,5)+0.25" gives the terms
// {0.5, "O1,5"} and {0.25, ""}. After a false return, terms may still hold what was read before
// the fault, so the caller must drop it.
bool right_side(std::string_view t, std::vector<Term>& terms) {
  std::size_t i = 0;
  while (i < t.size()) {
    double sign = 1.0;
    if (t[i] == '+' || t[i] == '-') {
      sign = t[i] == '-' ? -1.0 : 1.0;
      ++i;
    }
    Term term;
    if (t.compare(i, 2, "A(") != 0) {
      // A number: digits, a point, an exponent with its sign.
      std::size_t j = i;
      // A sign belongs to the number only straight after an E: in "2.5E-1+A(3)" the minus is taken
      // in and the plus ends the number.
      while (j < t.size() && (std::isdigit(static_cast<unsigned char>(t[j])) || t[j] == '.' || t[j] == 'E' ||
                              ((t[j] == '+' || t[j] == '-') && j > i && t[j - 1] == 'E')))
        ++j;
      double x = 0.0;
      if (j == i || !fortio::read_real_text(t.substr(i, j - i), x)) return false;
      i = j;
      if (i < t.size() && t[i] == '*') {
        ++i;
        if (t.compare(i, 2, "A(") != 0) return false;
        term.coef = x;
      } else {
        term.coef = x;  // a constant: shifts the value, not its s.u.
        terms.push_back({sign * term.coef, ""});
        continue;
      }
    }
    // Both ways here leave i on the "A(", so the reference starts two characters further on.
    const std::size_t close = t.find(')', i);
    if (close == std::string_view::npos) return false;
    term.reference = std::string(t.substr(i + 2, close - i - 2));
    term.coef *= sign;
    terms.push_back(term);
    i = close + 1;
  }
  return true;
}

}  // namespace

// The unit comes from the text, not from the value: "2.006939E-02" has six decimals and exponent
// -2, hence 10^(-2-6) = 1e-8. Trailing zeros count as printed digits.
std::optional<Printed> printed(std::string_view text) {
  const std::string t = shared::stripped(text);
  double v = 0.0;
  if (t.empty() || !fortio::read_real_text(t, v)) return std::nullopt;
  // The exponent after its letter, or after its sign alone where it has three digits
  // ("1.00000+100").
  std::size_t e = t.find_first_of("EeDd");
  std::size_t exponent_at = e == std::string::npos ? std::string::npos : e + 1;
  if (e == std::string::npos) {
    e = t.find_last_of("+-");
    // A sign in first place is the number's own: "-501" has no exponent, its mantissa is the whole
    // text and its unit is 1.
    if (e == 0) e = std::string::npos;
    // Without a letter the sign must stay in the exponent's text, since it is what tells +100 from
    // -100.
    exponent_at = e;
  }
  const std::string mantissa = t.substr(0, e);
  int exponent = 0;
  if (e != std::string::npos && !fortio::read_integer_text(t.substr(exponent_at), exponent)) return std::nullopt;
  const std::size_t point = mantissa.find('.');
  const int decimals = point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  return Printed{v, std::pow(10.0, exponent - decimals)};
}

std::optional<Printed> finer(const Printed& a, const Printed& b) {
  const double slack = 0.5 * (a.unit + b.unit) + 1e-9 * std::max(std::fabs(a.value), std::fabs(b.value));
  if (std::fabs(a.value - b.value) > slack) return std::nullopt;
  return b.unit < a.unit ? b : a;
}

// Keys run down from -1, which keeps them apart from the table's parameter numbers as long as
// those are not negative.
int Uncertainties::add(double su) {
  const int key = next_--;
  su_[key] = su;
  return key;
}

// Root of the sum of squares of coefficient times s.u.: coefficients 1 and -1 with s.u.s 0.003 and
// 0.004 give 0.005. A key without an entry adds nothing.
double Uncertainties::of(const Linear& f) const {
  double s = 0.0;
  for (const auto& [key, c] : f) {
    const auto it = su_.find(key);
    if (it != su_.end()) s += (c * it->second) * (c * it->second);
  }
  return std::sqrt(s);
}

int Uncertainties::uncertain_terms(const Linear& f) const {
  int n = 0;
  for (const auto& [key, c] : f) {
    const auto it = su_.find(key);
    // Coefficients that cancelled to zero stay in the map, and fill enters 0 for rows without an
    // s.u.; neither may count as uncertain.
    if (c != 0.0 && it != su_.end() && it->second > 0.0) ++n;
  }
  return n;
}

FinalTable::FinalTable(std::vector<TableRow> rows) : rows_(std::move(rows)) {
  // Positions instead of pointers stay right when the table is copied or moved. If a number occurs
  // twice, the later row is the one found.
  for (std::size_t i = 0; i < rows_.size(); ++i) by_number_[rows_[i].number] = i;
  locate_phases();
}

FinalTable FinalTable::read(fortio::RecordFile& tmp) {
  const char* const S = "PARAM";
  int found = 0;
  findstring(0, tmp, kParamBegin, static_cast<int>(kParamBegin.size()), found);
  if (found != 1) return FinalTable();
  skipline(tmp, 1);
  int n = 0;
  {
    fortio::StringSource src({cifout::next_record(tmp, S)});
    if (!fortio::read_list_from(src, n) || n < 0) cifout::block_error(S);
  }
  std::vector<TableRow> rows;
  for (int k = 0; k < n; ++k) {
    TableRow r;
    // Value and s.u. are taken as text because printed needs the digits as they stand to find the
    // unit.
    std::string label, value, su, name;
    if (!fortio::read_fmt(cifout::next_record(tmp, S), kParamFormat, r.number, fortio::Chars{&label, 25},
                          fortio::Chars{&value, 13}, fortio::Chars{&su, 13}, fortio::Chars{&name, 60}))
      cifout::block_error(S);
    const auto v = printed(value);
    // block_error must not return here, since the value is dereferenced next.
    if (!v) cifout::block_error(S);
    r.value = *v;
    // A blank s.u. leaves the optional empty, which lets dependence follow a tie. A printed zero
    // counts as an s.u. of its own.
    if (!shared::is_blank(su)) {
      const auto s = printed(su);
      if (!s) cifout::block_error(S);
      r.su = std::fabs(s->value);
    }
    r.label = shared::stripped(label);
    // The name has to keep its leading blanks, because locate_phases reads it by column.
    r.name = shared::trimmed(name);
    rows.push_back(std::move(r));
  }
  return FinalTable(std::move(rows));
}

const TableRow* FinalTable::row(int number) const {
  const auto it = by_number_.find(number);
  return it == by_number_.end() ? nullptr : &rows_[it->second];
}

// Works by row order: a scale row opens a phase, an occupancy row opens a site in it, and later
// rows belong to the latest of each. Rows before the first scale row are passed over.
void FinalTable::locate_phases() {
  phases_.clear();
  static constexpr std::string_view kAxes[] = {"a", "b", "c", "alpha", "beta", "gamma"};
  static constexpr std::string_view kBetas[] = {"11", "22", "33", "12", "13", "23"};
  for (const TableRow& r : rows_) {
    if (r.name == kScale) {
      phases_.emplace_back();
      continue;
    }
    if (phases_.empty()) continue;
    TablePhase& ph = phases_.back();
    if (r.name.rfind(kLattice, 0) == 0) {
      for (std::size_t k = 0; k < 6; ++k)
        if (r.name.substr(kLattice.size()) == kAxes[k]) ph.cell[k] = r.number;
      continue;
    }
    if (r.name.size() < kSiteNameColumn) continue;
    const std::string_view what = std::string_view(r.name).substr(kSiteNameColumn);
    if (what == kOccupancy) {
      ph.sites.push_back({shared::stripped(r.name.substr(0, 9)), r.number, 0, {}});
      continue;
    }
    // B and beta rows carry blanks in the label columns; a name with text there does not continue
    // the current site.
    if (ph.sites.empty() || !shared::stripped(r.name.substr(0, kSiteNameColumn)).empty()) continue;
    TableSite& s = ph.sites.back();
    if (what == kIsotropicB) s.b = r.number;
    if (what.rfind(kBeta, 0) == 0)
      for (std::size_t k = 0; k < 6; ++k)
        if (what.substr(kBeta.size()) == kBetas[k]) s.beta[k] = r.number;
  }
}

int FinalTable::resolve(std::string_view reference) const {
  // Numbers have one to four digits.
  if (shared::all_digits(reference)) {
    const int number = reference.size() <= 4 ? std::atoi(std::string(reference).c_str()) : 0;
    return row(number) ? number : 0;
  }
  const std::size_t comma = reference.find(',');
  const std::string label(reference.substr(0, comma));
  const std::string item = comma == std::string_view::npos ? std::string("1") : std::string(reference.substr(comma + 1));
  // If O1's first row is number 12, "O1,5" gives 12 + 5 - 1 = 16. An unknown name or more than
  // four digits gives 0 and fails the next test.
  const int position = !shared::all_digits(item) ? item_position(item) : item.size() <= 4 ? std::atoi(item.c_str()) : 0;
  if (position < 1) return 0;
  for (const TableRow& r : rows_) {
    if (r.label != label) continue;
    const int number = r.number + position - 1;
    return row(number) ? number : 0;
  }
  return 0;
}

// "A(7)=2*A(5)+0.5" stores the tie 7 -> {(2, 5)}. Nothing is stored until every reference has
// resolved, so a rejected record leaves an earlier tie in place, while an accepted one replaces
// it.
void FinalTable::add_constraint(std::string_view record) {
  std::string t;
  for (char c : record)
    if (c != ' ') t += c;
  if (t.compare(0, 2, "A(") != 0) return;
  const std::size_t close = t.find(')');
  if (close == std::string::npos || close + 1 >= t.size() || t[close + 1] != '=') return;
  const int target = resolve(std::string_view(t).substr(2, close - 2));
  std::vector<Term> terms;
  if (target == 0 || !right_side(std::string_view(t).substr(close + 2), terms)) return;
  Tie tie;
  for (const Term& term : terms) {
    // A constant has no derivative, so it is left out of the tie.
    if (term.reference.empty()) continue;
    const int number = resolve(term.reference);
    if (number == 0) return;
    tie.terms.emplace_back(term.coef, number);
  }
  ties_[target] = std::move(tie);
}

// Each call starts with an empty memo, so ties added since are seen. In a loop the result depends
// on where the walk began, so results must not be carried from one call to the next.
Linear FinalTable::dependence(int number) const {
  std::map<int, Linear> done;
  std::set<int> open;
  return dependence(number, done, open);
}

Linear FinalTable::dependence(int number, std::map<int, Linear>& done, std::set<int>& open) const {
  if (const auto d = done.find(number); d != done.end()) return d->second;
  const auto it = ties_.find(number);
  const TableRow* r = row(number);
  // A parameter with an s.u. of its own is refined by itself, whatever a constraint
  // says; one met again on its own chain of ties (a loop) is taken as it stands.
  if (it == ties_.end() || (r && r->su) || open.count(number)) return {{number, 1.0}};
  open.insert(number);
  Linear f;
  // Coefficients of the same key add up over all branches: with A(7)=2*A(5) and A(9)=A(7)+A(5),
  // parameter 9 becomes {5: 3}.
  for (const auto& [coef, term] : it->second.terms)
    for (const auto& [key, c] : dependence(term, done, open)) f[key] += coef * c;
  // open holds only the chain being followed; a finished parameter is answered from done.
  open.erase(number);
  done[number] = f;
  return f;
}

// Overwrites entries under the table's numbers and leaves keys made by add alone.
void FinalTable::fill(Uncertainties& u) const {
  for (const TableRow& r : rows_) u.set(r.number, r.su.value_or(0.0));
}

}  // namespace cifconv
