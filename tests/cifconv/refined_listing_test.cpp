// Listings of whole refinement jobs, laid out as VORNIK prints them
// (tests/cifconv/data/refined_*.lst, written by tools/gen_tarsino_listings.py, and the
// listing of a real simulation run), converted in memory. The test reads the final
// report and the final reliability factors of each listing by their own columns,
// independently of the converter, and checks that the CIF holds those values with
// their standard uncertainties: not the starting model's report, not a cycle's
// "Rwp =" line, whatever the title holds. It also checks that every data name written
// is one of the IUCr dictionaries' names (tests/cifconv/data/data-names.txt, a copy
// of ../shared/cif/data-names.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "tests/cifconv/cif_syntax.hpp"
#include "tests/cifconv/convert_listing.hpp"
#include "tests/cifconv/data_dir.hpp"

namespace {

using Lines = std::vector<std::string>;
using Items = std::map<std::string, std::vector<std::string>>;

using cifconv_test::kDataDir;

Lines load_lines(const std::string& name) {
  auto f = fortio::RecordFile::load(kDataDir + name);
  EXPECT_TRUE(f.has_value()) << name;
  return f ? f->records() : Lines{};
}

using cifconv_test::Converted;

Converted convert(const Lines& listing_lines) { return cifconv_test::convert_listing(listing_lines); }

// ---------------------------------------------------------------------------------
// The final part of a listing, read by its columns.

struct Value {
  double v = 0.0;
  double su = 0.0;  // 0: the listing gives none ("-")
  int decimals = 0;
};

// Columns a..b (1-based) of a line, blank-padded.
std::string col(const std::string& line, int a, int b) {
  std::string l = line;
  if (static_cast<int>(l.size()) < b) l.resize(static_cast<std::size_t>(b), ' ');
  return l.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
}

std::optional<double> number(const std::string& field) {
  const std::size_t b = field.find_first_not_of(' ');
  if (b == std::string::npos || field.find_first_not_of(' ', b) == std::string::npos) return std::nullopt;
  std::string t = field.substr(b);
  t.erase(t.find_last_not_of(' ') + 1);
  if (t == "-") return std::nullopt;
  return std::stod(t);
}

int decimals_of(const std::string& field) {
  const std::size_t dot = field.find('.');
  if (dot == std::string::npos) return 0;
  std::size_t e = field.find_last_not_of(' ');
  return static_cast<int>(e - dot);
}

Value field(const std::string& vline, const std::string& uline, int a, int b) {
  Value x;
  x.v = number(col(vline, a, b)).value_or(0.0);
  x.decimals = decimals_of(col(vline, a, b));
  x.su = number(col(uline, a, b)).value_or(0.0);
  return x;
}

struct Site {
  std::string label;
  Value g, x, y, z, b;
  bool b_given = false;
  std::vector<Value> u;  // U11..U23 (listing: 10**6 U)
  std::optional<double> beq;
};
struct Phase {
  std::vector<Value> cell;  // a, b, c, alpha, beta, gamma, V
  std::vector<Site> sites;
  bool indiv = true;
};
struct Report {
  double rwp = 0, rp = 0, re = 0, s = 0;
  std::vector<Phase> phases;
};

double after(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(name);
  EXPECT_NE(at, std::string::npos) << name;
  return at == std::string::npos ? 0.0 : std::stod(line.substr(at + name.size()));
}

// A refinement's report of the refined model follows its final reliability factors;
// a simulation has one report and no reliability factors.
Report final_report(const Lines& l, int nphase, bool refined) {
  Report r;
  std::size_t i = 0;
  for (std::size_t k = 0; k < l.size(); ++k)
    if (l[k] == "           Reliability factors, goodness-of-fit indicator,and Durbin-Watson statistic") i = k;
  EXPECT_EQ(i > 0, refined) << "final reliability factors";
  if (i > 0) {
    while (l[i].rfind("           Rwp =", 0) != 0) ++i;
    r.rwp = after(l[i], "Rwp =");
    r.rp = after(l[i], "Rp =");
    r.re = after(l[i], "Re =");
    r.s = after(l[i], "S =");
  }
  auto next_starting = [&](const std::string& prefix) {
    while (i < l.size() && l[i].rfind(prefix, 0) != 0) ++i;
    return i < l.size();
  };
  for (int p = 0; p < nphase; ++p) {
    Phase ph;
    if (!next_starting("0          Lattice parameters (Angstrom or degree)")) break;
    i += 3;  // heading, blank, column heading
    const std::string v = l[i], u = l[i + 1];
    for (int k = 0; k < 7; ++k) {
      const int a = 12 + 10 * k;
      ph.cell.push_back(field(v, u, a, k < 6 ? a + 9 : a + 11));
    }
    while (i < l.size() && l[i].find("g, x, y, and z in") == std::string::npos &&
           l[i].find("Structure parameters") == std::string::npos)
      ++i;
    ph.indiv = l[i].find("Structure parameters") != std::string::npos;
    while (l[i].find("neq  *") == std::string::npos) ++i;
    ++i;
    while (shared::stripped(l[i]) != "") {
      Site s;
      const std::string& sv = l[i];
      const std::string& su = l[i + 1];
      s.label = shared::stripped(col(sv, 14, 22));
      s.g = field(sv, su, 28, 36);
      s.x = field(sv, su, 46, 55);
      s.y = field(sv, su, 56, 65);
      s.z = field(sv, su, 66, 75);
      s.b_given = number(col(sv, 76, 83)).has_value();
      s.b = field(sv, su, 76, 83);
      ph.sites.push_back(s);
      i += 2;
    }
    if (ph.indiv) {
      next_starting("                        beta11  beta22");
      ++i;
      for (Site& s : ph.sites) {
        const std::string& sv = l[i];
        const std::string& su = l[i + 1];
        EXPECT_EQ(shared::stripped(col(sv, 14, 22)), s.label);
        for (int k = 0; k < 6; ++k) {
          Value x = field(sv, su, 71 + 8 * k, 78 + 8 * k);
          x.v *= 1e-6;
          x.su *= 1e-6;
          x.decimals = 6;
          s.u.push_back(x);
        }
        s.beq = number(col(sv, 119, 126));
        i += 2;
      }
    }
    r.phases.push_back(ph);
  }
  return r;
}

// ---------------------------------------------------------------------------------
// CIF values against listing values

struct CifNumber {
  double v = 0.0;
  double su = 0.0;
  int decimals = 0;
  bool has_su = false;
};

CifNumber parse_cif(const std::string& t) {
  CifNumber n;
  const std::size_t open = t.find('(');
  const std::string num = t.substr(0, open);
  n.v = std::stod(num);
  n.decimals = decimals_of(num);
  if (open != std::string::npos) {
    n.has_su = true;
    n.su = std::stod(t.substr(open + 1, t.find(')') - open - 1)) * std::pow(10.0, -n.decimals);
  }
  return n;
}

// The CIF text holds the listing value rounded at the place of the first digit of its
// s.u., and that s.u. rounded to one digit; without an s.u. the value itself (to the
// decimals the CIF keeps for its kind, `max_decimals`).
void expect_value(const std::string& what, const std::string& text, const Value& lst, int max_decimals) {
  SCOPED_TRACE(what + " = " + text);
  ASSERT_FALSE(text.empty());
  ASSERT_NE(text, "?");
  const CifNumber c = parse_cif(text);
  const double unit = std::pow(10.0, -c.decimals);
  if (lst.su > 0.0) {
    ASSERT_TRUE(c.has_su);
    EXPECT_LE(std::fabs(c.v - lst.v), 0.5 * unit + 1e-9);
    EXPECT_LE(std::fabs(c.su - lst.su), 0.5 * unit + 1e-9);
    EXPECT_GE(c.su, unit * 0.999);  // never "(0)"
  } else {
    EXPECT_FALSE(c.has_su);
    const int kept = std::min(lst.decimals, max_decimals);
    EXPECT_LE(std::fabs(c.v - lst.v), 0.5 * std::pow(10.0, -kept) + 1e-9);
  }
}

struct Job {
  const char* file;
  int nphase;
  bool refined;
  // A parameter bound by a linear constraint: the listing prints no s.u. for it; the
  // CIF carries the s.u. of the parameter it follows.
  struct Carried {
    int phase;
    std::string site;
    char coord;
    std::string from_site;
  };
  std::vector<Carried> carried;
};

void check_job(const Job& job) {
  SCOPED_TRACE(job.file);
  const Lines lst = load_lines(job.file);
  const Converted c = convert(lst);
  ASSERT_TRUE(c.ok) << c.terminal;
  const Report rep = final_report(lst, job.nphase, job.refined);
  ASSERT_EQ(static_cast<int>(rep.phases.size()), job.nphase);
  auto item = [&](const std::string& block, const std::string& name) -> std::vector<std::string> {
    auto it = c.items.find(block + name);
    return it == c.items.end() ? std::vector<std::string>{} : it->second;
  };
  for (int p = 1; p <= job.nphase; ++p) {
    SCOPED_TRACE("phase " + std::to_string(p));
    const std::string blk = "data_VORNIK_phase_" + std::to_string(p);
    const Phase& ph = rep.phases[static_cast<std::size_t>(p - 1)];
    const char* const cell_names[] = {"_cell_length_a", "_cell_length_b", "_cell_length_c", "_cell_angle_alpha",
                                      "_cell_angle_beta", "_cell_angle_gamma", "_cell_volume"};
    for (int k = 0; k < 7; ++k) {
      const auto v = item(blk, cell_names[k]);
      ASSERT_EQ(v.size(), 1u) << cell_names[k];
      // A length or angle tied by the crystal system (no s.u. of its own, equal to an
      // earlier one of its kind that has one) is given as the one it equals.
      Value want = ph.cell[static_cast<std::size_t>(k)];
      for (int m = k < 3 ? 0 : 3; k < 6 && want.su == 0.0 && m < k; ++m) {
        const Value& earlier = ph.cell[static_cast<std::size_t>(m)];
        if (earlier.su > 0.0 && earlier.v == want.v) want = earlier;
      }
      expect_value(cell_names[k], v[0], want, k < 3 ? 5 : 4);
    }
    const auto labels = item(blk, "_atom_site_label");
    ASSERT_EQ(labels.size(), ph.sites.size());
    const auto g = item(blk, "_atom_site_occupancy");
    const auto x = item(blk, "_atom_site_fract_x");
    const auto y = item(blk, "_atom_site_fract_y");
    const auto z = item(blk, "_atom_site_fract_z");
    const auto b = item(blk, "_atom_site_B_iso_or_equiv");
    const auto type = item(blk, "_atom_site_thermal_displace_type");
    const auto alabel = item(blk, "_atom_site_aniso_label");
    const char* const u_names[] = {"_atom_site_aniso_U_11", "_atom_site_aniso_U_22", "_atom_site_aniso_U_33",
                                   "_atom_site_aniso_U_12", "_atom_site_aniso_U_13", "_atom_site_aniso_U_23"};
    for (std::size_t s = 0; s < ph.sites.size(); ++s) {
      const Site& st = ph.sites[s];
      SCOPED_TRACE(st.label);
      EXPECT_EQ(labels[s], st.label);
      expect_value("g", g[s], st.g, 4);
      Value xs[3] = {st.x, st.y, st.z};
      for (const Job::Carried& k : job.carried) {
        if (k.phase != p || k.site != st.label) continue;
        for (const Site& from : ph.sites)
          if (from.label == k.from_site) {
            Value& to = xs[k.coord - 'x'];
            ASSERT_EQ(to.su, 0.0);
            to.su = (k.coord == 'x' ? from.x : k.coord == 'y' ? from.y : from.z).su;
          }
      }
      expect_value("x", x[s], xs[0], 5);
      expect_value("y", y[s], xs[1], 5);
      expect_value("z", z[s], xs[2], 5);
      if (!ph.indiv) {
        // The listing gives no displacement parameter: unknown, not 0.
        EXPECT_EQ(b[s], "?");
        EXPECT_EQ(type[s], "?");
      } else if (st.b_given) {
        EXPECT_EQ(type[s], "Biso");
        expect_value("B", b[s], st.b, 3);
      } else {
        // Anisotropic: Beq of the displacement table (its s.u. is derived), and the U
        // values of the table.
        EXPECT_EQ(type[s], "Uani");
        ASSERT_TRUE(st.beq.has_value());
        EXPECT_NEAR(parse_cif(b[s]).v, *st.beq, 0.0005 + 1e-9);
        std::size_t row = 0;
        while (row < alabel.size() && alabel[row] != st.label) ++row;
        ASSERT_LT(row, alabel.size());
        for (int k = 0; k < 6; ++k)
          expect_value(u_names[k], item(blk, u_names[k])[row], st.u[static_cast<std::size_t>(k)], 5);
      }
    }
  }
  const std::string pd = "data_VORNIK_p_01";
  if (job.refined) {
    // As fractions, with every digit the listing prints.
    EXPECT_EQ(item(pd, "_pd_proc_ls_prof_wR_factor"), Lines{fortio::format_records("(F6.4)", fortio::Items(rep.rwp / 100.0)).at(0)});
    EXPECT_EQ(item(pd, "_pd_proc_ls_prof_R_factor"), Lines{fortio::format_records("(F6.4)", fortio::Items(rep.rp / 100.0)).at(0)});
    EXPECT_EQ(item(pd, "_pd_proc_ls_prof_wR_expected"), Lines{fortio::format_records("(F6.4)", fortio::Items(rep.re / 100.0)).at(0)});
    EXPECT_EQ(parse_cif(item(pd, "_refine_ls_goodness_of_fit_all").at(0)).v, rep.s);
    EXPECT_EQ(item(pd, "_pd_calc_method"), Lines{"Rietveld Refinement"});
  } else {
    for (const char* n : {"_pd_proc_ls_prof_wR_factor", "_pd_proc_ls_prof_R_factor", "_refine_ls_goodness_of_fit_all",
                          "_pd_calc_method"})
      EXPECT_EQ(item(pd, n), Lines{"?"}) << n;
  }
}

}  // namespace

TEST(RefinedListing, CifHoldsTheValuesOfTheFinalReportAndTheFinalReliabilityFactors) {
  const Job jobs[] = {
      {"refined_xray2.lst", 2, true, {{1, "O2", 'z', "O1"}}},
      {"refined_neutron.lst", 2, true, {}},
      {"refined_indiv0.lst", 2, true, {}},
      {"simulation_mgo.lst", 1, false, {}},
  };
  for (const Job& j : jobs) check_job(j);
}

TEST(RefinedListing, NegativeValuesKeepTheirSignInEveryTable) {
  const Converted c = convert(load_lines("refined_xray2.lst"));
  ASSERT_TRUE(c.ok) << c.terminal;
  const std::string blk = "data_VORNIK_phase_1";
  // x of O1 is -1.06940(150) in the site table, B of O2 -1.234(61); beta12 of Zr1
  // -1523 and U12 -2040 (times 10**6) in the displacement table.
  EXPECT_EQ(c.items.at(blk + "_atom_site_fract_x").at(1), "-1.069(2)");
  EXPECT_EQ(c.items.at(blk + "_atom_site_B_iso_or_equiv").at(2), "-1.23(6)");
  EXPECT_EQ(c.items.at(blk + "_atom_site_aniso_U_12").at(0).substr(0, 8), "-0.00204");
  EXPECT_EQ(c.items.at(blk + "_atom_site_aniso_U_23").at(0).substr(0, 8), "-0.00009");
}

TEST(RefinedListing, SpaceGroupSymbolNamesTheSettingWhole) {
  struct Case {
    const char* file;
    int phase;
    const char* hm;
    const char* hall;
  };
  const Case cases[] = {
      {"refined_xray2.lst", 1, "P 1 21/c 1", "-P 2ybc"},
      {"refined_xray2.lst", 2, "F d -3 m :2", "-F 4vw 2vw 3"},    // origin choice 2
      {"refined_neutron.lst", 1, "R -3 c :R", "-P 3* 2n"},        // rhombohedral axes
      {"refined_neutron.lst", 2, "P 1 1 21/b", "-P 2bc"},         // unique axis c
      {"refined_indiv0.lst", 1, "F d -3 m :1", "F 4d 2 3 -1d"},   // origin choice 1
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " phase " + std::to_string(k.phase));
    const Converted c = convert(load_lines(k.file));
    ASSERT_TRUE(c.ok) << c.terminal;
    const std::string blk = "data_VORNIK_phase_" + std::to_string(k.phase);
    EXPECT_EQ(c.items.at(blk + "_symmetry_space_group_name_H-M"), Lines{k.hm});
    EXPECT_EQ(c.items.at(blk + "_symmetry_space_group_name_Hall"), Lines{k.hall});
  }
}

TEST(RefinedListing, PhaseBlocksAndThePowderBlockNameEachOther) {
  const Converted c = convert(load_lines("refined_xray2.lst"));
  ASSERT_TRUE(c.ok) << c.terminal;
  const Lines phase_ids = c.items.at("data_VORNIK_p_01_pd_phase_block_id");
  ASSERT_EQ(phase_ids.size(), 2u);
  const Lines powder_id = c.items.at("data_VORNIK_p_01_pd_block_id");
  for (int p = 1; p <= 2; ++p) {
    const std::string blk = "data_VORNIK_phase_" + std::to_string(p);
    EXPECT_EQ(c.items.at(blk + "_pd_block_id"), Lines{phase_ids[static_cast<std::size_t>(p - 1)]});
    EXPECT_EQ(c.items.at(blk + "_pd_block_diffractogram_id"), powder_id);
  }
  std::set<std::string> ids(phase_ids.begin(), phase_ids.end());
  ids.insert(powder_id.at(0));
  EXPECT_EQ(ids.size(), 3u);  // all different
}

TEST(RefinedListing, ValuesTheListingDoesNotGiveAreUnknown) {
  // A simulation: no refinement method, no R factors. X-rays with a monochromator
  // factor CTHM below 1: the monochromator is there but unnamed. Synchrotron with
  // CTHM = 1: none. Neutrons: no factor, unknown.
  struct Case {
    const char* file;
    const char* monochromator;
  };
  const Case cases[] = {{"simulation_mgo.lst", "?"}, {"refined_xray2.lst", "?"}, {"refined_indiv0.lst", "none"},
                        {"refined_neutron.lst", "?"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    const Converted c = convert(load_lines(k.file));
    ASSERT_TRUE(c.ok) << c.terminal;
    EXPECT_EQ(c.items.at("data_VORNIK_p_01_diffrn_radiation_monochromator"), Lines{k.monochromator});
  }
  // The simulation without a plot file prints no "STEP =" line: the step and the
  // number of points are unknown, the range is given.
  const Converted sim = convert(load_lines("simulation_mgo.lst"));
  EXPECT_EQ(sim.items.at("data_VORNIK_p_01_pd_meas_2theta_range_inc"), Lines{"?"});
  EXPECT_EQ(sim.items.at("data_VORNIK_p_01_pd_meas_number_of_points"), Lines{"?"});
  EXPECT_EQ(sim.items.at("data_VORNIK_p_01_pd_meas_2theta_range_min"), Lines{"20.000"});
}

TEST(RefinedListing, EveryDataNameIsADictionaryNameAndNoUnknownValueIsQuoted) {
  std::set<std::string> valid;
  {
    std::ifstream in(kDataDir + "data-names.txt");
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) valid.insert(l);
  }
  ASSERT_GT(valid.size(), 1000u);
  for (const char* f : {"refined_xray2.lst", "refined_neutron.lst", "refined_indiv0.lst", "simulation_mgo.lst",
                        "listing.lst"}) {
    SCOPED_TRACE(f);
    const Converted c = convert(load_lines(f));
    ASSERT_TRUE(c.ok) << c.terminal;
    int names = 0;
    for (const std::string& line : c.cif) {
      const std::size_t b = line.find_first_not_of(' ');
      if (b == std::string::npos || line[b] != '_') continue;
      std::string name = line.substr(b, line.find(' ', b) - b);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(valid.count(name)) << name;
      ++names;
      EXPECT_EQ(line.find("'?'"), std::string::npos) << line;
      EXPECT_EQ(line.find("\"?\""), std::string::npos) << line;
    }
    EXPECT_GT(names, 80);
  }
}
