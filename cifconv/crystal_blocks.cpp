// Block 4 of the CIF: one crystal-data block per phase (cell, symmetry positions, atom
// sites, anisotropic displacement parameters), from sections PHASE, CELL, ATOM,
// THERMAL and CONSTR of the intermediate file and the species of the sites in the
// listing.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "cifconv/sg_names.hpp"
#include "cifconv/spgpos.hpp"
#include "cifconv/su.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/text.hpp"

namespace cifconv {

using namespace cifout;

namespace {

// The site's whole label where the listing's parameter list gave it, else its cut form.
std::string site_name(const CrystalSite& s) { return s.name.empty() ? shared::stripped(s.label) : s.name; }

// The labels of a phase's sites in its CIF, judged as the CIF holds them (in ASCII,
// cif_ascii), so that every label names one site. Each is written as the site table
// gives it (cut to nine bytes at a whole letter); sites whose labels agree there get
// their whole labels ("Oxygen_siteA" and "Oxygen_siteB" are both "Oxygen_si" cut), and
// sites whose whole labels still agree get every character the CIF has no code for
// spelled as its code point ("O€" and "O😀" are both "O?"; they become "OU+20AC" and
// "OU+1F600"), which the CIF's reader is told on standard error. Sites alike even so
// end the program, naming both.
std::vector<std::string> cif_labels(const CrystalPhase& ph, int p) {
  const std::size_t n = ph.sites.size();
  std::vector<int> step(n, 0);  // 0 cut, 1 whole, 2 spelled
  auto written = [&](std::size_t a) {
    const std::string label = step[a] == 0 ? shared::stripped(ph.sites[a].label) : site_name(ph.sites[a]);
    return step[a] == 2 ? cif_ascii_spelled(label) : label;
  };
  auto ascii = [](const std::string& label) {
    std::vector<AsciiReplacement> replaced;
    return cif_ascii(label, replaced);
  };
  for (;;) {
    std::vector<std::string> out(n), held(n);
    for (std::size_t a = 0; a < n; ++a) {
      out[a] = written(a);
      held[a] = ascii(out[a]);
    }
    std::vector<std::size_t> alike;
    for (std::size_t a = 0; a < n; ++a)
      if (std::count(held.begin(), held.end(), held[a]) > 1) alike.push_back(a);
    if (alike.empty()) {
      for (std::size_t a = 0; a < n; ++a)
        if (step[a] == 2 && out[a] != ascii(site_name(ph.sites[a])))
          report_line("THE SITE " + site_name(ph.sites[a]) + " OF PHASE " + std::to_string(p) + " IS WRITTEN " + out[a] +
                      " IN THE CIF, EACH CHARACTER THE CIF HAS NO CODE FOR SPELLED AS ITS CODE POINT: " +
                      ascii(site_name(ph.sites[a])) + " WOULD NAME ANOTHER SITE TOO");
      return out;
    }
    bool moved = false;
    for (std::size_t a : alike)
      if (step[a] < 2) {
        ++step[a];
        moved = true;
      }
    if (!moved) {
      const std::size_t a = alike[0];
      const std::size_t b = *std::find_if(alike.begin() + 1, alike.end(), [&](std::size_t k) { return held[k] == held[a]; });
      endprog("THE SITES " + site_name(ph.sites[a]) + " AND " + site_name(ph.sites[b]) + " OF PHASE " +
              std::to_string(p) + " WOULD BOTH BE WRITTEN " + held[a] +
              " IN THE CIF, WHERE EACH LABEL MUST NAME ONE SITE: RENAME ONE OF THEM");
    }
  }
}

// The next record as a text of `len` characters; `whole` keeps a longer one's
// characters past `len` (a phase name of letters of several bytes each).
std::string text_record(fortio::RecordFile& tmp, std::size_t len, std::string_view section, bool whole = false) {
  std::string r = next_record(tmp, section);
  r.resize(whole ? std::max(len, shared::len_trim(r)) : len, ' ');
  return r;
}

int count_record(fortio::RecordFile& tmp, std::string_view section) {
  fortio::StringSource src({next_record(tmp, section)});
  int n = 0;
  if (!fortio::read_list_from(src, n) || n < 0) block_error(section);
  return n;
}

void read_phases(fortio::RecordFile& tmp, std::vector<CrystalPhase>& phases) {
  const char* const S = "PHASE";
  enter(tmp, 0, kPhaseBegin, S);
  const int n = count_record(tmp, S);
  if (n < 1) block_error(S);
  phases.assign(static_cast<std::size_t>(n), CrystalPhase{});
  for (CrystalPhase& ph : phases) {
    int found = 0;
    findstring(1, tmp, kPhaseMark, static_cast<int>(kPhaseMark.size()), found);
    if (found != 1) block_error(S);
    skipline(tmp, 1);
    ph.name = text_record(tmp, 80, S, true);
    ph.symbol = text_record(tmp, 15, S);
    ph.letter = text_record(tmp, 1, S);
    fortio::StringSource src({next_record(tmp, S)});
    if (!fortio::read_list_from(src, ph.number, ph.setting)) block_error(S);
    ph.system = text_record(tmp, 15, S);
    ph.laue = text_record(tmp, 10, S);
  }
}

// The numbers of a record of the crystal data (TableRecord), as many as `values` holds.
bool read_record(const std::string& record, const TableRecord& layout, std::vector<double>& values) {
  std::vector<int> widths;
  for (const RatioField& f : layout.fields) widths.push_back(f.w);
  return read_fields(record, layout.first, widths, false, values).empty();
}

// The numbers of a record as printed: each with the unit of its field's last decimal.
template <std::size_t N>
void take_printed(const std::vector<double>& values, const TableRecord& layout, std::array<Printed, N>& out) {
  for (std::size_t k = 0; k < N; ++k)
    out[k] = {values[k], std::pow(10.0, -layout.fields[k].d)};
}

void read_cells(fortio::RecordFile& tmp, std::vector<CrystalPhase>& phases) {
  const char* const S = "CELL";
  enter(tmp, 0, kCellBegin, S);
  for (CrystalPhase& ph : phases) {
    int found = 0;
    findstring(1, tmp, kPhaseMark, static_cast<int>(kPhaseMark.size()), found);
    if (found != 1) block_error(S);
    skipline(tmp, 1);
    for (auto* v : {&ph.cell, &ph.cell_su}) {
      std::vector<double> x(7, 0.0);
      if (!read_record(next_record(tmp, S), kCellRecord, x)) block_error(S);
      std::copy(x.begin(), x.end(), v->begin());
      if (v == &ph.cell) take_printed(x, kCellRecord, ph.cell_listed);
    }
  }
}

void read_atoms(fortio::RecordFile& tmp, std::vector<CrystalPhase>& phases) {
  const char* const S = "ATOM";
  enter(tmp, 0, kAtomBegin, S);
  for (CrystalPhase& ph : phases) {
    skipline(tmp, 1);
    ph.sites.assign(static_cast<std::size_t>(count_record(tmp, S)), CrystalSite{});
    for (CrystalSite& s : ph.sites) {
      const std::string values = next_record(tmp, S);
      if (!fortio::read_fmt(values, "(A,I3)", fortio::Chars{&s.label, 9}, s.mult)) block_error(S);
      std::vector<double> v(5, 0.0), u(5, 0.0);
      if (!read_record(values, kSiteRecord, v) || !read_record(next_record(tmp, S), kSiteSuRecord, u)) block_error(S);
      std::copy(v.begin(), v.end(), s.value.begin());
      std::copy(u.begin(), u.end(), s.su.begin());
      take_printed(v, kSiteRecord, s.value_listed);
    }
  }
}

constexpr double kThermalScale = 10.0;

void read_thermal(fortio::RecordFile& tmp, std::vector<CrystalPhase>& phases) {
  const char* const S = "THERMAL";
  enter(tmp, 0, kThermalBegin, S);
  int p = 0;
  for (CrystalPhase& ph : phases) {
    ++p;
    skipline(tmp, 1);
    // Both sections describe the same sites in the same order; a different count would
    // pair one site's displacement parameters with another's position. A count of 0 is
    // a phase whose sites carry only g, x, y and z: their displacement is not given.
    const int count = count_record(tmp, S);
    if (count == 0) {
      for (CrystalSite& s : ph.sites) s.displacement = false;
      continue;
    }
    if (count != static_cast<int>(ph.sites.size()))
      endprog("THE <ATOM> AND <THERMAL> BLOCKS HOLD DIFFERENT NUMBERS OF SITES FOR PHASE " + std::to_string(p));
    for (CrystalSite& s : ph.sites) {
      const std::string values = next_record(tmp, S);
      if (!fortio::read_fmt(values, "(A)", fortio::Chars{&s.label, 9})) block_error(S);
      std::vector<double> v(13, 0.0), u(13, 0.0);
      if (!read_record(values, kThermalRecord, v) || !read_record(next_record(tmp, S), kThermalSuRecord, u))
        block_error(S);
      // The section holds the listing's 10**6 beta and 10**6 U times 0.00001, that is
      // ten times the values; Beq (the 13th) is as the listing gives it. The tenth is
      // taken of the printed digits: a binary division would leave a number a little
      // off them, whose rounding (of a value or an s.u.) would no longer see a half.
      for (std::size_t k = 0; k < 12; ++k) {
        const double unit = std::pow(10.0, kThermalRecord.fields[k].d);
        v[k] = std::round(v[k] * unit) / (unit * kThermalScale);
        u[k] = std::round(u[k] * unit) / (unit * kThermalScale);
      }
      std::copy(v.begin(), v.end(), s.thermal.begin());
      std::copy(u.begin(), u.end(), s.thermal_su.begin());
      take_printed(v, kThermalRecord, s.thermal_listed);
      for (std::size_t k = 0; k < 12; ++k) s.thermal_listed[k].unit /= kThermalScale;
    }
  }
}

// The constraint records: carried across the report's s.u.s by site label and
// parameter name, and taken into the final table, which resolves them by number.
void read_constraints(fortio::RecordFile& tmp, std::vector<CrystalPhase>& phases, FinalTable& table) {
  const char* const S = "CONSTR";
  enter(tmp, 0, kConstrBegin, S);
  const int n = count_record(tmp, S);
  for (int k = 0; k < n; ++k) {
    const std::string rec = next_record(tmp, S);
    carry_constraint_su(rec, phases);
    table.add_constraint(rec);
  }
}

// The converter links the Fortran I/O layer alone, not VORNIK's units header: its pi is
// the standard one, which shared::kPi is too.
constexpr double kPi = std::numbers::pi;
constexpr double kDegree = kPi / 180.0;
// U_ij = beta_ij / (2 pi**2 a*_i a*_j) (Fischer and Tillmanns, Acta Cryst. C44 (1988) 775).
constexpr double kTwoPiSquared = 2.0 * kPi * kPi;

// The reciprocal cell lengths a*, b*, c* of a cell (angles in degrees).
std::array<double, 3> reciprocal_lengths(const std::array<double, 7>& cell) {
  const double ca = std::cos(cell[3] * kDegree), cb = std::cos(cell[4] * kDegree), cg = std::cos(cell[5] * kDegree);
  const double v = cell[0] * cell[1] * cell[2] * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  return {cell[1] * cell[2] * std::sin(cell[3] * kDegree) / v, cell[0] * cell[2] * std::sin(cell[4] * kDegree) / v,
          cell[0] * cell[1] * std::sin(cell[5] * kDegree) / v};
}

// The cell parameter each one follows by the crystal system (itself where none): b and
// c follow a in a cubic cell, b follows a in a tetragonal, hexagonal or trigonal cell
// on hexagonal axes, and on rhombohedral axes b and c follow a, beta and gamma alpha.
// A tie holds only between equal values, and only for a parameter without an s.u. of
// its own.
std::array<std::size_t, 6> cell_masters(const CrystalPhase& ph) {
  std::array<std::size_t, 6> m = {0, 1, 2, 3, 4, 5};
  const std::string system = shared::stripped(ph.system);
  if (system == "cubic") {
    m[1] = m[2] = 0;
  } else if (system == "tetragonal" || system == "hexagonal") {
    m[1] = 0;
  } else if (system == "trigonal") {
    const bool rhombohedral_axes = ph.laue.find("(r") != std::string::npos;
    m[1] = 0;
    if (rhombohedral_axes) {
      m[2] = 0;
      m[4] = m[5] = 3;
    }
  }
  for (std::size_t k = 0; k < 6; ++k)
    if (ph.cell[k] != ph.cell[m[k]] || ph.cell_su[k] != 0.0) m[k] = k;
  return m;
}

const char* const kCellNames[] = {"a", "b", "c", "alpha", "beta", "gamma"};
const char* const kSiteNames[] = {"g", "x", "y", "z", "B"};
const char* const kBetaNames[] = {"beta11", "beta22", "beta33", "beta12", "beta13", "beta23"};

std::string number_text(double v) {
  return shared::stripped(fortio::format_records("(1P,G14.7)", fortio::Items(v)).at(0));
}

// The table's printing of a value where it has the finer digits; a disagreement with
// the report ends the program, naming both.
Printed merged(const Printed& report, const TableRow& row, const std::string& what, int phase) {
  const auto m = finer(report, row.value);
  if (!m)
    endprog("THE FINAL PARAMETER TABLE AND THE REPORT DISAGREE ON " + what + " OF PHASE " + std::to_string(phase) + ": " +
            number_text(row.value.value) + " (PARAMETER " + std::to_string(row.number) + ") AGAINST " +
            number_text(report.value));
  return *m;
}

// Columns of a CIF row: a value goes to its column when the row is still shorter,
// otherwise one blank after the previous value, so that no value is ever cut or run
// into its neighbour.
void place(std::string& row, std::size_t col, std::string_view text) {
  if (row.size() + 2 <= col)
    row.resize(col - 1, ' ');
  else if (!row.empty())
    row += ' ';
  row += text;
}

// Trailing zeros of a value without s.u. are dropped, keeping one decimal.
std::string drop_zeros(std::string t) {
  const std::size_t point = t.find('.');
  if (point == std::string::npos) return t;
  while (t.size() > point + 2 && t.back() == '0') t.pop_back();
  return t;
}

// The value text of a number with its s.u. (trimmed); without an s.u. the trailing
// zeros are dropped when `drop` is set.
std::string value_text(double v, double su, int code, bool drop, const Printed& listed) {
  std::string t = shared::stripped(upde(v, su, code, listed).from_first());
  return drop && su == 0.0 ? drop_zeros(t) : t;
}

std::string padded_value(const CrystalPhase& ph, std::size_t k, int code) {
  return upde(ph.cell[k], ph.cell_su[k], code, ph.cell_listed[k]).from_first();
}

bool holds(std::string_view t, std::string_view what) { return t.find(what) != std::string_view::npos; }

// A phase whose listing gives a symbol other than that of its database record has
// symmetry the user gave (VORNIK prints the record's symbol otherwise). The record's
// name, Hall symbol, number and operations would contradict the symmetry the listing
// states, and the user's operations are not carried here, so no CIF is written.
void refuse_phase_symmetry(const CrystalPhase& ph, int p) {
  const std::string listed = shared::stripped(ph.symbol);
  const std::string recorded = database_symbol(ph.letter, ph.number, ph.setting);
  if (listed == recorded) return;
  const std::string name = shared::stripped(ph.name);
  const std::string record = "(VOL. " + shared::stripped(ph.letter) + ", " + std::to_string(ph.number) +
                             (ph.setting == 1 ? std::string() : ", SETTING " + std::to_string(ph.setting)) + ")";
  endprog("PHASE " + std::to_string(p) + (name.empty() ? std::string() : " (" + name + ")") + " HAS THE SPACE GROUP " +
          listed + " IN THE LISTING BUT " + recorded + " IN ITS DATABASE RECORD " + record +
          ": ITS SYMMETRY IS GIVEN BY THE USER, WHICH A CIF OF tarsino CANNOT STATE; NO CIF IS WRITTEN");
}

void write_phase(fortio::RecordFile& cif, const CrystalPhase& ph, int p, int& answer) {
  auto put = [&](std::string line) { cif.write_record(std::move(line)); };
  auto named = [&](std::string_view name, std::string_view value) {
    std::string line(name);
    if (!value.empty() && value[0] == ';') {  // a text field: its lines start the lines after the name
      put(line);
      for (std::size_t b = 0, e; b <= value.size(); b = e + 1) {
        e = std::min(value.find('\n', b), value.size());
        put(std::string(value.substr(b, e - b)));
      }
      return;
    }
    line.resize(39, ' ');
    put(line + std::string(value));
  };
  const std::string pnum = std::to_string(p);
  put("#" + std::string(70, '-'));
  put("data_VORNIK_phase_" + pnum);
  put(" ");
  put("_pd_block_id");
  put("      '" + block_id(phase_block_name(p)) + "'");
  // The powder-data block that holds this phase's diffractogram.
  put("_pd_block_diffractogram_id");
  put("      '" + block_id("POWSET_01") + "'");
  put(" ");
  const std::string name = shared::stripped(ph.name);
  named("_pd_phase_name", name.empty() ? "?" : cif_value(name));
  const char* const kLength[] = {"_cell_length_a", "_cell_length_b", "_cell_length_c"};
  for (std::size_t k = 0; k < 3; ++k) named(kLength[k], padded_value(ph, k, 1));
  const char* const kAngle[] = {"_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"};
  for (std::size_t k = 3; k < 6; ++k) {
    std::string t;
    if (ph.cell[k] == 90.0)
      t = "90.0";
    else if (ph.cell[k] == 120.0)
      t = "120.0";
    else
      t = padded_value(ph, k, 2);
    t.resize(std::max<std::size_t>(t.size(), 20), ' ');
    named(kAngle[k - 3], t);
  }
  named("_cell_volume", padded_value(ph, 6, 3));
  named("_cell_formula_units_Z", "?");
  const std::string system = shared::stripped(ph.system);
  named("_symmetry_cell_setting", system.empty() ? "?" : cif_value(system));
  // The symbol names the setting whole (origin choice, axes, unique axis), so that a
  // reader going by the symbol gets the operations of the loop below.
  const SpaceGroupName* sg = find_space_group_name(ph.letter, ph.number, ph.setting);
  const std::string hm = sg && sg->hm[0] != '\0' ? std::string(sg->hm) : shared::stripped(ph.symbol);
  named("_symmetry_space_group_name_H-M", cif_value(hm, true));
  named("_symmetry_space_group_name_Hall", sg ? cif_value(sg->hall, true) : std::string("?"));
  named("_symmetry_Int_Tables_number", fortio::format_records("(I3)", fortio::Items(ph.number)).at(0));
  put(" ");
  put("loop_");
  put("   _symmetry_equiv_pos_site_id");
  put("   _symmetry_equiv_pos_as_xyz");
  write_positions(cif, ph.letter, ph.number, ph.setting, shared::stripped(ph.symbol), answer);

  put(" ");
  put("loop_");
  for (const char* n : {"_atom_site_label", "_atom_site_symmetry_multiplicity", "_atom_site_occupancy",
                        "_atom_site_fract_x", "_atom_site_fract_y", "_atom_site_fract_z",
                        "_atom_site_thermal_displace_type", "_atom_site_B_iso_or_equiv", "_atom_site_type_symbol"})
    put(std::string("   ") + n);
  bool any_aniso = false;
  const std::vector<std::string> labels = cif_labels(ph, p);
  for (std::size_t si = 0; si < ph.sites.size(); ++si) {
    const CrystalSite& s = ph.sites[si];
    std::string row;
    place(row, 4, cif_value(labels[si]));
    const std::string m = shared::stripped(fortio::format_records("(I3)", fortio::Items(s.mult)).at(0));
    place(row, 14 - std::min<std::size_t>(m.size(), 3), m);
    const std::string g = value_text(s.value[0], s.su[0], 4, true, s.value_listed[0]);
    place(row, holds(g, "1.") || holds(g, "0.") ? 15 : 16, g);
    for (std::size_t k = 1; k <= 3; ++k) {
      const std::string c = value_text(s.value[k], s.su[k], 1, true, s.value_listed[k]);
      place(row, (holds(c, "-") || holds(c, "1.") ? 25 : 26) + 12 * (k - 1), c);
    }
    place(row, 61, !s.displacement ? "?" : s.aniso ? "Uani" : "Biso");
    const std::string b = s.displacement ? value_text(s.value[4], s.su[4], 5, true, s.value_listed[4]) : std::string("?");
    place(row, holds(b, "-") ? 66 : 67, b);
    place(row, 77, cif_value(s.species));
    if (row.size() < 80) row.resize(80, ' ');
    put(row);
    any_aniso = any_aniso || s.aniso;
  }
  // The loop of anisotropic parameters only when a site has them: a loop without rows
  // is not valid CIF.
  if (!any_aniso) return;
  put(" ");
  put("loop_");
  for (const char* n : {"_atom_site_aniso_label", "_atom_site_aniso_U_11", "_atom_site_aniso_U_22",
                        "_atom_site_aniso_U_33", "_atom_site_aniso_U_12", "_atom_site_aniso_U_13",
                        "_atom_site_aniso_U_23"})
    put(std::string("   ") + n);
  for (std::size_t si = 0; si < ph.sites.size(); ++si) {
    const CrystalSite& s = ph.sites[si];
    if (!s.aniso) continue;
    std::string row;
    place(row, 4, cif_value(labels[si]));
    // A U that the listing gives without an s.u. (fixed) is written without one: an
    // invented smallest s.u. would claim a refinement that did not happen.
    for (std::size_t k = 0; k < 6; ++k)
      place(row, 14 + 11 * k, value_text(s.thermal[6 + k], s.thermal_su[6 + k], 1, false, s.thermal_listed[6 + k]));
    if (row.size() < 80) row.resize(80, ' ');
    put(row);
  }
}

}  // namespace

void assign_species(fortio::RecordFile& listing, std::vector<CrystalPhase>& phases) {
  listing.rewind();
  int p = 0;
  for (CrystalPhase& ph : phases) {
    ++p;
    for (CrystalSite& s : ph.sites) s.species.clear();
    std::size_t left = ph.sites.size();
    std::string line;
    while (left > 0) {
      if (!listing.next_record(line)) {
        for (const CrystalSite& s : ph.sites)
          if (s.species.empty())
            endprog("NO SPECIES FOUND IN THE LISTING FOR SITE " + shared::stripped(s.label) + " OF PHASE " +
                    std::to_string(p));
        endprog("NO SPECIES FOUND IN THE LISTING FOR PHASE " + std::to_string(p));
      }
      line.resize(80, ' ');
      if (line[36] != ':') continue;
      const std::size_t slash = line.find('/');
      if (slash < 23 || slash > 34) continue;
      // The whole label before the "/" names the site: "O1" must not take the line of
      // "O12". The site table gives it as VORNIK cuts it for its nine columns.
      const std::size_t blank = line.find_last_of(' ', slash);
      const std::size_t begin = blank == std::string::npos ? 0 : blank + 1;
      const std::string name = line.substr(begin, slash - begin);
      if (name.empty()) continue;
      for (CrystalSite& s : ph.sites) {
        if (!s.species.empty() || shared::whole_chars(name, 9) != shared::stripped(s.label)) continue;
        s.name = name;
        s.species = shared::stripped(line.substr(slash + 1, 36 - slash - 1));
        if (s.species.empty()) s.species = "?";
        --left;
        break;
      }
    }
  }
}

// Parameter codes of the names in a constraint reference: 1 to 5 g, x, y, z, B of the
// site table; 7 to 12 U11 to U23 of the displacement table; 0 anything else.
static int parameter_code(std::string_view name) {
  static const char* const kNames[] = {"g", "x", "y", "z", "B", "", "U11", "U22", "U33", "U12", "U13", "U23"};
  for (int k = 0; k < 12; ++k)
    if (kNames[k][0] != '\0' && name == kNames[k]) return k + 1;
  return 0;
}

void carry_constraint_su(std::string_view record, std::vector<CrystalPhase>& phases) {
  struct Ref {
    CrystalSite* site = nullptr;
    int code = 0;
    double coef = 1.0;
  };
  auto reference = [&](std::string_view part) {
    Ref r;
    const std::size_t open = part.find('(');
    const std::size_t comma = part.find(',', open == std::string_view::npos ? 0 : open);
    const std::size_t close = part.find(')', comma == std::string_view::npos ? 0 : comma);
    if (open == std::string_view::npos || comma == std::string_view::npos || close == std::string_view::npos) return r;
    const std::string label = shared::stripped(part.substr(open + 1, comma - open - 1));
    r.code = parameter_code(shared::stripped(part.substr(comma + 1, close - comma - 1)));
    // A factor written before the reference ("0.5*A(O1,x)") scales the s.u.
    const std::size_t a = part.rfind('A', open);
    if (a != std::string_view::npos && a > 0 && part[a - 1] == '*') {
      std::size_t b = a - 1;
      while (b > 0 && part[b - 1] != '+' && part[b - 1] != '-' && part[b - 1] != '=') --b;
      double c = 0.0;
      if (fortio::read_real_text(shared::stripped(part.substr(b, a - 1 - b)), c)) r.coef = std::fabs(c);
    }
    for (CrystalPhase& ph : phases)
      for (CrystalSite& s : ph.sites)
        if (!r.site && site_name(s) == label) r.site = &s;
    return r;
  };
  const std::size_t eq = record.find('=');
  if (eq == std::string_view::npos) return;
  // A sum of references: its s.u. stays the listing's.
  const std::size_t term = record.find("A(", eq);
  if (term != std::string_view::npos && record.find("A(", term + 1) != std::string_view::npos) return;
  const Ref left = reference(record.substr(0, eq));
  const Ref right = reference(record.substr(eq + 1));
  // A reference to no known site, or parameters of different tables: nothing to carry.
  if (!left.site || !right.site) return;
  if (left.code >= 1 && left.code <= 5 && right.code >= 1 && right.code <= 5)
    left.site->su[static_cast<std::size_t>(left.code - 1)] = right.coef * right.site->su[static_cast<std::size_t>(right.code - 1)];
  else if (left.code >= 7 && right.code >= 7)
    left.site->thermal_su[static_cast<std::size_t>(left.code - 1)] =
        right.coef * right.site->thermal_su[static_cast<std::size_t>(right.code - 1)];
}

void apply_final_table(const FinalTable& table, std::vector<CrystalPhase>& phases, Uncertainties& u) {
  table.fill(u);
  for (std::size_t pi = 0; pi < phases.size(); ++pi) {
    CrystalPhase& ph = phases[pi];
    const int p = static_cast<int>(pi) + 1;
    const TablePhase* tp = pi < table.phases().size() ? &table.phases()[pi] : nullptr;
    const std::array<std::size_t, 6> master = cell_masters(ph);

    // The cell.
    const bool table_cell = tp && std::all_of(tp->cell.begin(), tp->cell.end(), [](int n) { return n != 0; });
    for (std::size_t k = 0; k < 6; ++k) {
      if (master[k] != k) continue;
      if (table_cell) {
        const TableRow& row = *table.row(tp->cell[k]);
        const Printed m = merged({ph.cell[k], ph.cell_unit[k]}, row, std::string("THE CELL PARAMETER ") + kCellNames[k], p);
        ph.cell[k] = m.value;
        ph.cell_unit[k] = m.unit;
        ph.cell_f[k] = table.dependence(row.number);
        if (u.uncertain_terms(ph.cell_f[k]) < 2) ph.cell_su[k] = u.of(ph.cell_f[k]);
      } else {
        ph.cell_f[k] = {{u.add(ph.cell_su[k]), 1.0}};
      }
    }
    // A parameter tied by the crystal system is the one it follows, s.u. and all: the CIF
    // gives b of a hexagonal cell as it gives a.
    for (std::size_t k = 0; k < 6; ++k) {
      if (master[k] == k) continue;
      ph.cell[k] = ph.cell[master[k]];
      ph.cell_su[k] = ph.cell_su[master[k]];
      ph.cell_unit[k] = ph.cell_unit[master[k]];
      ph.cell_listed[k] = ph.cell_listed[master[k]];
      ph.cell_f[k] = ph.cell_f[master[k]];
    }

    // The sites: the table's where it lists them as the report does.
    const bool table_sites = tp && !tp->sites.empty();
    if (table_sites) {
      bool same = tp->sites.size() == ph.sites.size();
      for (std::size_t s = 0; same && s < ph.sites.size(); ++s)
        same = tp->sites[s].label == shared::stripped(ph.sites[s].label);
      if (!same)
        endprog("THE FINAL PARAMETER TABLE DOES NOT LIST THE SITES OF PHASE " + std::to_string(p) +
                " AS ITS REPORT DOES");
    }
    for (std::size_t si = 0; si < ph.sites.size(); ++si) {
      CrystalSite& s = ph.sites[si];
      if (!table_sites) {
        continue;
      }
      const TableSite& ts = tp->sites[si];
      const std::string where = "SITE " + ts.label;
      // The unit of the printing taken goes to `unit`, which holds the report's.
      auto take = [&](int number, double& value, double& su, double& unit, const char* name) {
        const TableRow* row = table.row(number);
        if (!row) return;
        const Printed m = merged({value, unit}, *row, std::string(name) + " OF " + where, p);
        value = m.value;
        unit = m.unit;
        // A tie to a sum keeps the report's s.u., which counts the correlations.
        if (const Linear f = table.dependence(number); u.uncertain_terms(f) < 2) su = u.of(f);
      };
      std::array<double, 5> site_unit = {1e-4, 1e-5, 1e-5, 1e-5, 1e-3};
      take(ts.first, s.value[0], s.su[0], site_unit[0], kSiteNames[0]);
      for (std::size_t k = 1; k <= 3; ++k)
        take(ts.first + static_cast<int>(k), s.value[k], s.su[k], site_unit[k], kSiteNames[k]);
      if (ts.b != 0) take(ts.b, s.value[4], s.su[4], site_unit[4], kSiteNames[4]);
      s.table_betas = std::all_of(ts.beta.begin(), ts.beta.end(), [](int n) { return n != 0; });
      if (s.table_betas)
        for (std::size_t k = 0; k < 6; ++k) take(ts.beta[k], s.thermal[k], s.thermal_su[k], s.beta_unit[k], kBetaNames[k]);
    }
  }
}

namespace {

constexpr std::size_t kBetaI[6] = {0, 1, 2, 0, 0, 1}, kBetaJ[6] = {0, 1, 2, 1, 2, 2};

// The factors 2 pi**2 a*_i a*_j: beta_ij = U_ij times its factor.
std::array<double, 6> u_scales(const std::array<double, 7>& cell) {
  const std::array<double, 3> rec = reciprocal_lengths(cell);
  std::array<double, 6> scale{};
  for (std::size_t k = 0; k < 6; ++k) scale[k] = kTwoPiSquared * rec[kBetaI[k]] * rec[kBetaJ[k]];
  return scale;
}

// The weights of the betas in Beq = 4/3 (b11 a^2 + b22 b^2 + b33 c^2 + 2 b12 ab cos(gamma)
// + 2 b13 ac cos(beta) + 2 b23 bc cos(alpha)).
std::array<double, 6> beq_weights(const std::array<double, 7>& cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double f = 4.0 / 3.0;
  return {f * a * a,
          f * b * b,
          f * c * c,
          f * 2 * a * b * std::cos(cell[5] * kDegree),
          f * 2 * a * c * std::cos(cell[4] * kDegree),
          f * 2 * b * c * std::cos(cell[3] * kDegree)};
}

}  // namespace

std::array<double, 7> derived_displacement_slack(const std::array<double, 7>& cell,
                                                 const std::array<double, 6>& cell_unit,
                                                 const std::array<double, 6>& beta,
                                                 const std::array<double, 6>& beta_unit) {
  const std::array<double, 6> scale = u_scales(cell);
  const std::array<double, 6> weight = beq_weights(cell);
  auto beq = [&beta](const std::array<double, 6>& w) {
    double sum = 0.0;
    for (std::size_t k = 0; k < 6; ++k) sum += w[k] * beta[k];
    return sum;
  };
  std::array<double, 7> slack{};
  // The betas' rounding.
  for (std::size_t k = 0; k < 6; ++k) {
    slack[k] = 0.5 * beta_unit[k] / scale[k];
    slack[6] += 0.5 * beta_unit[k] * std::fabs(weight[k]);
  }
  // Each cell parameter's rounding, carried through the formula by the change half its
  // last digit makes (the change is far too small for the curvature to tell).
  for (std::size_t p = 0; p < 6; ++p) {
    std::array<double, 7> moved = cell;
    moved[p] += 0.5 * cell_unit[p];
    const std::array<double, 6> moved_scale = u_scales(moved);
    for (std::size_t k = 0; k < 6; ++k) slack[k] += std::fabs(beta[k] / moved_scale[k] - beta[k] / scale[k]);
    slack[6] += std::fabs(beq(beq_weights(moved)) - beq(weight));
  }
  return slack;
}

namespace {

// A value computed from printed numbers against its own printing (last digit `unit`):
// they agree when they differ by no more than half that digit and `slack`, the
// rounding of the numbers it was computed from.
bool agrees(double printed_value, double unit, double computed, double slack) {
  return finer({printed_value, unit + 2.0 * slack}, {computed, 0.0}).has_value();
}

}  // namespace

void thermal_types(CrystalPhase& ph) {
  const std::array<double, 6> scales = u_scales(ph.cell);
  const std::array<double, 6> weight = beq_weights(ph.cell);
  for (CrystalSite& s : ph.sites) {
    if (!s.displacement) {
      s.aniso = false;
      continue;
    }
    // A site with a B of its own is isotropic; one whose B the site table leaves out
    // (0) takes the equivalent B of its anisotropic parameters, unless those are
    // missing too.
    s.aniso = s.value[4] == 0.0 && s.thermal[12] != 0.0;
    if (s.aniso) {
      // The listing's s(Beq) comes from the covariance of the betas and the cell with
      // the constraints; from the betas' s.u.s alone it would miss their correlations.
      s.value[4] = s.thermal[12];
      s.su[4] = s.thermal_su[12];
      s.value_listed[4] = s.thermal_listed[12];
      if (s.table_betas) {
        // U, its s.u. and Beq from the table's betas, each rounded once when written.
        // The listing computed its U and Beq from the unrounded betas and cell: the
        // check allows the rounding of every printed number the recomputation uses.
        std::array<double, 6> beta{};
        std::copy_n(s.thermal.begin(), 6, beta.begin());
        const std::array<double, 7> slack = derived_displacement_slack(ph.cell, ph.cell_unit, beta, s.beta_unit);
        double beq = 0.0;
        for (std::size_t k = 0; k < 6; ++k) {
          const double scale = scales[k];
          const double uij = beta[k] / scale;
          // VORNIK divides by 2 pi**2 to seven digits (19.73921), 6.5E-8 of U: allowed too.
          if (!agrees(s.thermal[6 + k], 1e-6, uij, slack[k] + 1e-7 * std::fabs(uij)))
            endprog("THE U" + std::string(kBetaNames[k]).substr(4) + " OF SITE " + shared::stripped(s.label) +
                    " DISAGREES WITH ITS BETA AND THE CELL");
          s.thermal[6 + k] = uij;
          s.thermal_su[6 + k] = s.thermal_su[k] / scale;
          beq += weight[k] * beta[k];
        }
        if (!agrees(s.thermal[12], 1e-3, beq, slack[6]))
          endprog("THE BEQ OF SITE " + shared::stripped(s.label) + " DISAGREES WITH ITS BETAS AND THE CELL");
        s.value[4] = beq;
      }
    } else if (s.thermal[12] == 0.0) {
      s.thermal[12] = s.value[4];
      s.thermal_su[12] = s.su[4];
    }
  }
}

void refuse_user_symmetry(fortio::RecordFile& tmp) {
  std::vector<CrystalPhase> phases;
  read_phases(tmp, phases);
  for (std::size_t p = 0; p < phases.size(); ++p) refuse_phase_symmetry(phases[p], static_cast<int>(p) + 1);
  tmp.rewind();
}

void write_block4(fortio::RecordFile& listing, fortio::RecordFile& cif, fortio::RecordFile& tmp, int& answer) {
  std::vector<CrystalPhase> phases;
  read_phases(tmp, phases);
  for (std::size_t p = 0; p < phases.size(); ++p) refuse_phase_symmetry(phases[p], static_cast<int>(p) + 1);
  read_cells(tmp, phases);
  read_atoms(tmp, phases);
  assign_species(listing, phases);
  read_thermal(tmp, phases);
  FinalTable table = FinalTable::read(tmp);
  read_constraints(tmp, phases, table);
  Uncertainties u;
  apply_final_table(table, phases, u);

  block_head(cif);
  put(cif, "# CRYSTAL DATA");
  blank(cif);
  int p = 0;
  for (CrystalPhase& ph : phases) {
    thermal_types(ph);
    write_phase(cif, ph, ++p, answer);
  }
}

}  // namespace cifconv
