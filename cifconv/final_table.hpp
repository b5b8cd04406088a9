// The listing's final parameter table as the CIF writer uses it: every refined value
// and s.u. with all the digits the table prints (six or seven significant digits, where
// the structure report rounds to the decimals of its columns), the parameters a linear
// constraint ties to others, and where each phase's cell and sites stand in the table.
//
// A tied parameter has no s.u. of its own in the table; it is written as a linear
// function of the parameters it depends on, and its s.u. propagated through that
// function: derivatives with respect to one independent parameter are summed before
// squaring (A(O,beta22) = A(O,beta11) gives s(beta22) = s(beta11), and a sum holding
// both gives twice the derivative, not root two times).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fortio/records.hpp"

namespace cifconv {

// A number as a listing prints it: its value and the unit of its last printed digit
// ("0.27739" 1e-5, "2.006939E-02" 1e-8, "-501" 1).
struct Printed {
  double value = 0.0;
  double unit = 0.0;
};
// Reads a printed number; nothing when the text is not one.
std::optional<Printed> printed(std::string_view text);

// Of two printings of one number, the one with the finer last digit; nothing when
// they differ by more than their rounding allows (they are then not the same number).
std::optional<Printed> finer(const Printed& a, const Printed& b);

// A quantity as a linear function of independent parameters: key -> coefficient.
using Linear = std::map<int, double>;

// Independent parameters and their s.u.s, by key (a parameter number of the final
// table, or a key the caller makes up for a value that only the report gives).
class Uncertainties {
 public:
  void set(int key, double su) { su_[key] = su; }
  // A new key for a value of its own, with its s.u.
  int add(double su);
  // The s.u. of a linear function of the independent parameters, taken as uncorrelated.
  double of(const Linear& f) const;
  // The number of its parameters with an s.u.: from two on, the correlations the
  // listing does not give count, and the listing's own figure holds.
  int uncertain_terms(const Linear& f) const;

 private:
  std::map<int, double> su_;
  int next_ = -1;
};

// One row of the table.
struct TableRow {
  int number = 0;
  std::string label;         // the label name when the row is its label's first parameter
  Printed value;
  std::optional<double> su;  // none where the table gives none
  std::string name;          // as printed ("Mg1        Occupation factor, g")
};

// Where the parameters of one site stand in the table.
struct TableSite {
  std::string label;        // the first nine characters of the site's label, trimmed
  int first = 0;            // parameter number of g; x, y, z follow
  int b = 0;                // isotropic B, 0 when none
  std::array<int, 6> beta{};  // beta11 .. beta23, 0 when none
};
struct TablePhase {
  std::array<int, 6> cell{};  // a, b, c, alpha, beta, gamma; 0 when not found
  std::vector<TableSite> sites;
};

class FinalTable {
 public:
  // Reads the PARAM section of the intermediate file (cifconv/intermediate.hpp); a file
  // without the section gives an empty table. A row that cannot be read is an error of
  // the section (endprog).
  static FinalTable read(fortio::RecordFile& tmp);
  explicit FinalTable(std::vector<TableRow> rows = {});

  bool empty() const { return rows_.empty(); }
  const TableRow* row(int number) const;
  // The phases in table order: each begins at a "Scale factor, s" row.
  const std::vector<TablePhase>& phases() const { return phases_; }

  // The parameter number of a reference as the control input writes it inside A( ):
  // a number, "LABEL,n", "LABEL,name" (g, x, y, z, B, beta11 .. beta23, B11 .. B23) or
  // "LABEL" alone (its first parameter); 0 when the table cannot resolve it.
  int resolve(std::string_view reference) const;

  // Takes one linear-constraint record of the intermediate file ("A(O1,5)=A(O2,5) ",
  // blanks removed): its left side becomes the linear function of its right side's
  // parameters. A record the table cannot resolve is left aside, and the parameter it
  // names keeps no s.u.
  void add_constraint(std::string_view record);

  // Parameter `number` as a linear function of the independent parameters: itself
  // when it is not tied by a constraint, else the constraint's right side, with tied
  // parameters there replaced in turn.
  Linear dependence(int number) const;

  // The table's s.u.s of the independent parameters, keyed by parameter number (0 for
  // one the table gives none).
  void fill(Uncertainties& u) const;

 private:
  std::vector<TableRow> rows_;
  std::map<int, std::size_t> by_number_;
  std::vector<TablePhase> phases_;
  struct Tie {
    std::vector<std::pair<double, int>> terms;  // coefficient, parameter number
  };
  std::map<int, Tie> ties_;

  Linear dependence(int number, std::map<int, Linear>& done, std::set<int>& open) const;
  void locate_phases();
};

}  // namespace cifconv
