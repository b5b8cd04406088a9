// The data blocks of the CIF from an intermediate file and a listing: the whole file
// checked against the CIF syntax by a small independent parser, chosen lines checked
// against hand-computed texts, and the s.u. of Beq against finite differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "tests/cifconv/cif_syntax.hpp"
#include "tests/cifconv/data_dir.hpp"

namespace {

using cifconv_test::cif_syntax_fault;

using cifconv_test::kDataDir;

struct Env {
  Env() {
    setenv("DATABASE", (std::string(VORNIK_SOURCE_DIR) + "/data/").c_str(), 1);
    cifconv::set_terminal(&term);
    cifconv::set_date_time_for_tests("2026-03-07 14:05");
  }
  ~Env() {
    cifconv::set_terminal(nullptr);
    cifconv::set_date_time_for_tests("");
  }
  std::ostringstream term;
};

fortio::RecordFile load_file(const std::string& name) {
  auto f = fortio::RecordFile::load(kDataDir + name);
  EXPECT_TRUE(f.has_value()) << name;
  return f ? *f : fortio::RecordFile();
}

std::string line_starting(const fortio::RecordFile& cif, std::string_view prefix, int nth = 0) {
  for (const auto& l : cif.records())
    if (l.rfind(prefix, 0) == 0 && nth-- == 0) return l;
  return {};
}

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(Writecif, SampleGivesAValidCifWithTheExpectedValues) {
  Env env;
  auto listing = load_file("cif_sample.lst");
  auto tmp = load_file("cif_sample.tmp");
  fortio::RecordFile cif;
  int answer = 1;
  cifconv::writecif(listing, cif, tmp, answer);

  std::string expected_progress;
  for (int n = 0; n <= 6; ++n) expected_progress += " BLOCK" + std::to_string(n) + " WRITE --------------------- OK\n";
  EXPECT_EQ(env.term.str(), expected_progress);

  std::map<std::string, std::vector<std::string>> items;
  EXPECT_EQ(cif_syntax_fault(cif.records(), &items), "");
  const auto& r = cif.records();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[r.size() - 2], " ");
  std::string eof = "#";
  for (int i = 0; i < 15; ++i) eof += "--eof";
  EXPECT_EQ(r.back(), eof + "--#");
  EXPECT_EQ(r.back().size(), 79u);

  // Phase blocks: values in column 40.
  EXPECT_EQ(line_starting(cif, "data_VORNIK_phase_"), "data_VORNIK_phase_1");
  // The identifier: the run's time to the second, the name with the run's tag (fixed
  // by the tests), the two placeholders.
  EXPECT_EQ(line_starting(cif, "      '2026-03-07T14:05:00|PHASE_01."),
            "      '2026-03-07T14:05:00|PHASE_01.00000000|..creator_name..|..instr_name..'");
  EXPECT_EQ(line_starting(cif, "_pd_phase_name"), "_pd_phase_name                         'Forsterite, synthetic'");
  EXPECT_EQ(rtrim(line_starting(cif, "_cell_length_a")), "_cell_length_a                         10.1981(1)");
  EXPECT_EQ(rtrim(line_starting(cif, "_cell_length_b")), "_cell_length_b                         5.98123(8)");
  EXPECT_EQ(rtrim(line_starting(cif, "_cell_angle_beta")), "_cell_angle_beta                       90.0");
  EXPECT_EQ(rtrim(line_starting(cif, "_cell_volume")), "_cell_volume                           290.123(6)");
  EXPECT_EQ(line_starting(cif, "_symmetry_space_group_name_H-M"), "_symmetry_space_group_name_H-M         'P n m a'");
  EXPECT_EQ(line_starting(cif, "_symmetry_Int_Tables_number"), "_symmetry_Int_Tables_number             62");
  EXPECT_EQ(items["data_VORNIK_phase_1_symmetry_equiv_pos_as_xyz"].size(), 8u);
  EXPECT_EQ(items["data_VORNIK_phase_2_symmetry_equiv_pos_as_xyz"].size(), 192u);

  // Atom sites: exact label matching gives O12 its own species; the constraint carries
  // the s.u. of x of O1 to O12; trailing zeros go where there is no s.u.
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_label"], (std::vector<std::string>{"Mg1", "Si1", "O1", "O12"}));
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_type_symbol"], (std::vector<std::string>{"Mg", "Si", "O", "O2-"}));
  EXPECT_EQ(items["data_VORNIK_phase_2_atom_site_type_symbol"], (std::vector<std::string>{"Mg2+", "O2-"}));
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_fract_x"], (std::vector<std::string>{"0.0", "0.4261(1)", "0.7661(3)", "0.1651(3)"}));
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_occupancy"], (std::vector<std::string>{"1.0", "1.0", "1.0", "0.988(1)"}));
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_fract_z"][2], "-0.0831(4)");
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_thermal_displace_type"],
            (std::vector<std::string>{"Biso", "Uani", "Biso", "Biso"}));
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_B_iso_or_equiv"][0], "0.45(2)");
  // Si1: Beq 0.31 with the s.u. the listing gives under it (0.020 in the intermediate
  // file), not one of betas taken as uncorrelated.
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_B_iso_or_equiv"][1], "0.31(2)");
  // The row keeps the columns of the layout for ordinary values.
  const std::string row = line_starting(cif, "   Si1");
  ASSERT_EQ(row.size(), 80u);
  EXPECT_EQ(row.substr(0, 35), "   Si1      4 1.0        0.4261(1) ");
  EXPECT_EQ(row.substr(60, 4), "Uani");
  EXPECT_EQ(row.substr(76, 2), "Si");

  // Anisotropic loop: one row (Si1).
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_aniso_label"], (std::vector<std::string>{"Si1"}));
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_aniso_U_11"][0], "0.0047(2)");
  // A U the listing gives without an s.u. is written without one.
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_aniso_U_12"][0], "0.00000");
  EXPECT_EQ(items.count("data_VORNIK_phase_2_atom_site_aniso_label"), 0u);

  // Powder and refinement data.
  EXPECT_EQ(line_starting(cif, "_diffrn_radiation_type"), "_diffrn_radiation_type                'Cu K\\a~1~'");
  EXPECT_EQ(line_starting(cif, "_diffrn_radiation_wavelength"), "_diffrn_radiation_wavelength         1.54059");
  EXPECT_EQ(line_starting(cif, "_pd_meas_2theta_range_min"), "_pd_meas_2theta_range_min        10.000   ");
  EXPECT_EQ(line_starting(cif, "_pd_meas_2theta_range_max"), "_pd_meas_2theta_range_max        150.000  ");
  EXPECT_EQ(line_starting(cif, "_pd_meas_number_of_points"), "_pd_meas_number_of_points        7001        ");
  EXPECT_EQ(line_starting(cif, "_pd_proc_ls_prof_wR_factor"), "_pd_proc_ls_prof_wR_factor        0.1000");
  EXPECT_EQ(line_starting(cif, "_pd_proc_ls_prof_R_factor"), "_pd_proc_ls_prof_R_factor         0.0750");
  EXPECT_EQ(line_starting(cif, "_refine_ls_number_constraints"), "_refine_ls_number_constraints        1         ");
  EXPECT_EQ(line_starting(cif, "_refine_ls_goodness_of_fit_all"), "_refine_ls_goodness_of_fit_all      2.0000");
}

TEST(Writecif, ListingThroughTheReaderGivesAValidCif) {
  Env env;
  auto listing = load_file("listing.lst");
  fortio::RecordFile tmp, cif;
  int success = 0;
  cifconv::readlst(listing, tmp, success);
  ASSERT_EQ(success, 1) << env.term.str();
  tmp.rewind();
  int answer = 1;
  cifconv::writecif(listing, cif, tmp, answer);
  std::map<std::string, std::vector<std::string>> items;
  EXPECT_EQ(cif_syntax_fault(cif.records(), &items), "");
  EXPECT_EQ(items["data_VORNIK_phase_1_symmetry_equiv_pos_as_xyz"].size(), 192u);  // F m -3 m
  // 10**6 U11 = 5678(23) in the listing.
  EXPECT_EQ(items["data_VORNIK_phase_2_atom_site_aniso_U_11"], (std::vector<std::string>{"0.00568(2)"}));
}

// The sample's intermediate file with some records replaced.
fortio::RecordFile edited(const std::map<std::string, std::string>& replace, const std::set<std::string>& drop = {}) {
  std::vector<std::string> recs;
  const fortio::RecordFile sample = load_file("cif_sample.tmp");
  for (const auto& rec : sample.records()) {
    if (drop.count(rec)) continue;
    auto it = replace.find(rec);
    recs.push_back(it == replace.end() ? rec : it->second);
  }
  return fortio::RecordFile(recs);
}

TEST(Powderblocks, TimeOfFlightAndMissingValues) {
  Env env;
  // Time-of-flight: no radiation or 2-theta lines.
  {
    std::vector<std::string> recs = {"GENERAL_BEGIN", " 0", " 0", " 0", " 0", " ?", " 1   Mg   ", "  1", "###",
                                     "GENERAL_END", "PHASE_BEGIN", "  1"};
    fortio::RecordFile tmp(recs), cif;
    cifconv::write_block5(cif, tmp);
    EXPECT_EQ(line_starting(cif, "_pd_meas_scan_method"), "_pd_meas_scan_method                  tof");
    EXPECT_EQ(line_starting(cif, "_pd_instr_dist_src/spec"), "_pd_instr_dist_src/spec            ?");
    EXPECT_EQ(line_starting(cif, "_pd_instr_dist_spec/detc"), "_pd_instr_dist_spec/detc           ?");
    EXPECT_EQ(line_starting(cif, "_pd_meas_2theta_fixed"), "_pd_meas_2theta_fixed              ?");
    EXPECT_EQ(line_starting(cif, "_diffrn_radiation"), "");
    EXPECT_EQ(cif_syntax_fault(cif.records()), "");
  }
  // No wavelength, no scan range (placeholders "0.0", a blank density record): unknown.
  {
    std::vector<std::string> recs = {"GENERAL_BEGIN", " 1", " 2", "        ", " 0", "      ", " 1", " ?", " 1   Mg   ",
                                     "  1", "###", "0.0", "0.0", "0.0", "0.0", "GENERAL_END", "PHASE_BEGIN", "  1"};
    fortio::RecordFile tmp(recs), cif;
    cifconv::write_block5(cif, tmp);
    EXPECT_EQ(line_starting(cif, "_diffrn_radiation_type"), "_diffrn_radiation_type                ?");
    EXPECT_EQ(line_starting(cif, "_diffrn_radiation_wavelength"), "_diffrn_radiation_wavelength         ?");
    EXPECT_EQ(line_starting(cif, "_pd_meas_2theta_range_inc"), "_pd_meas_2theta_range_inc        ?");
    EXPECT_EQ(line_starting(cif, "_pd_meas_number_of_points"), "_pd_meas_number_of_points        ?");
  }
  // Mo radiation is named as such, not as Cu.
  {
    auto tmp = edited({{" 1.54059", " 0.70932"}});
    fortio::RecordFile cif;
    cifconv::write_block5(cif, tmp);
    EXPECT_EQ(line_starting(cif, "_diffrn_radiation_type"), "_diffrn_radiation_type                'Mo K\\a~1~'");
  }
}

TEST(Powderblocks, RefinementWithoutRFactorsOrWithBadOnes) {
  Env env;
  {
    auto tmp = edited({}, {" 10.00  7.50  6.20  5.00  2.0000", "Phase # 1", "  4.10  3.20", "Phase # 2", "  3.90  2.80"});
    // Phase markers of other sections were dropped too; block 6 reads only its own.
    fortio::RecordFile cif;
    cifconv::write_block6(cif, tmp);
    EXPECT_EQ(line_starting(cif, "_pd_proc_ls_prof_wR_factor"), "_pd_proc_ls_prof_wR_factor        ?");
    EXPECT_EQ(line_starting(cif, "_refine_ls_goodness_of_fit_all"), "_refine_ls_goodness_of_fit_all      ?");
    EXPECT_EQ(cif_syntax_fault([&] {
                auto v = cif.records();
                v.insert(v.begin(), "data_x");
                return v;
              }()),
              "");
  }
  {
    // S is the one the final block prints, not Rwp/Re of the rounded percentages.
    auto tmp = edited({{" 10.00  7.50  6.20  5.00  2.0000", " 10.00  7.50  6.20  5.00  2.0123"}});
    fortio::RecordFile cif;
    cifconv::write_block6(cif, tmp);
    EXPECT_EQ(line_starting(cif, "_refine_ls_goodness_of_fit_all"), "_refine_ls_goodness_of_fit_all      2.0123");
  }
  {
    auto tmp = edited({{" 10.00  7.50  6.20  5.00  2.0000", " 1x.00  7.50  6.20  5.00  2.0000"}});
    fortio::RecordFile cif;
    EXPECT_THROW(cifconv::write_block6(cif, tmp), cifconv::ProgramStop);
    EXPECT_NE(env.term.str().find("     ERROR IN <RFACTOR> BLOCK"), std::string::npos);
  }
}

TEST(Crystalblocks, UnreadableRecordsStopWithTheBlockName) {
  struct Case {
    std::string from, to, message;
  } cases[] = {
      {"  62 1", "  6x 1", "ERROR IN <PHASE> BLOCK"},
      {"   4.21170   4.21170   4.21170   90.0000   90.0000   90.0000     74.7121", "   4.2x170", "ERROR IN <CELL> BLOCK"},
      {"  4", "  x", "ERROR IN <ATOM> BLOCK"},
  };
  for (const auto& c : cases) {
    Env env;
    auto listing = load_file("cif_sample.lst");
    auto tmp = edited({{c.from, c.to}});
    fortio::RecordFile cif;
    int answer = 1;
    EXPECT_THROW(cifconv::write_block4(listing, cif, tmp, answer), cifconv::ProgramStop) << c.message;
    EXPECT_EQ(env.term.str(), "     " + c.message + "\n");
  }
  // A listing without the species of a site.
  Env env;
  fortio::RecordFile listing({"nothing here"});
  auto tmp = load_file("cif_sample.tmp");
  fortio::RecordFile cif;
  int answer = 1;
  EXPECT_THROW(cifconv::write_block4(listing, cif, tmp, answer), cifconv::ProgramStop);
  EXPECT_NE(env.term.str().find("SITE Mg1 OF PHASE 1"), std::string::npos) << env.term.str();
}

// A phase listed with a symbol other than its database record's has symmetry the user
// gave: the record's name, number and positions would contradict the listing, so the
// conversion stops before any block is written, naming the phase, both symbols and the
// record. A symbol that matches its record (the sample as it is) converts.
TEST(Crystalblocks, APhaseListedWithAnotherSymbolThanItsRecordIsRefused) {
  const std::string tail = ": ITS SYMMETRY IS GIVEN BY THE USER, WHICH A CIF OF tarsino CANNOT STATE; NO CIF IS WRITTEN";
  struct Case {
    std::map<std::string, std::string> edit;
    std::string message;
  };
  const Case cases[] = {
      {{{"F m -3 m  ", "I m -3 m  "}},
       "PHASE 2 (Periclase) HAS THE SPACE GROUP I m -3 m IN THE LISTING BUT F m -3 m IN ITS DATABASE RECORD "
       "(VOL. A, 225)" + tail},
      // The record of another setting: P b n m, not the P n m a that the listing names.
      {{{"  62 1", "  62 2"}},
       "PHASE 1 (Forsterite, synthetic) HAS THE SPACE GROUP P n m a IN THE LISTING BUT P b n m IN ITS DATABASE "
       "RECORD (VOL. A, 62, SETTING 2)" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Env env;
    auto listing = load_file("cif_sample.lst");
    auto tmp = edited(c.edit);
    fortio::RecordFile cif;
    int answer = 1;
    EXPECT_THROW(cifconv::writecif(listing, cif, tmp, answer), cifconv::ProgramStop);
    EXPECT_EQ(env.term.str(), "     " + c.message + "\n");
    EXPECT_TRUE(cif.records().empty());
    // write_block4 alone makes the same check.
    Env again;
    auto tmp4 = edited(c.edit);
    EXPECT_THROW(cifconv::write_block4(listing, cif, tmp4, answer), cifconv::ProgramStop);
    EXPECT_EQ(again.term.str(), "     " + c.message + "\n");
  }
}

TEST(Crystalblocks, IsotropicOnlyPhaseHasNoAnisotropicLoop) {
  // Si1's Beq set to 0: every site ends as Biso, and no empty loop is written.
  Env env;
  auto listing = load_file("cif_sample.lst");
  std::string si;
  const fortio::RecordFile sample = load_file("cif_sample.tmp");
  for (const auto& rec : sample.records())
    if (rec.rfind("Si1", 0) == 0 && rec.size() > 100) si = rec;
  ASSERT_FALSE(si.empty());
  auto tmp = edited({{si, si.substr(0, si.size() - 8) + "   0.000"}});
  fortio::RecordFile cif;
  int answer = 1;
  cifconv::write_block4(listing, cif, tmp, answer);
  std::vector<std::string> recs = cif.records();
  EXPECT_EQ(cif_syntax_fault(recs), "");
  EXPECT_EQ(line_starting(cif, "   _atom_site_aniso_label"), "");
}

TEST(Crystalblocks, BeqTakesTheListingsSuAndAFixedOneHasNone) {
  // A hexagonal cell with s.u.s of its own: they must not make a fixed Beq refined.
  cifconv::CrystalPhase ph;
  ph.cell = {3.2498, 3.2498, 5.2066, 90.0, 90.0, 120.0, 47.62};
  ph.cell_su = {0.0001, 0.0, 0.0002, 0.0, 0.0, 0.0, 0.004};
  ph.sites.resize(3);
  for (auto& s : ph.sites) {
    s.thermal = {0.0322, 0.0322, 0.0110, 0.0161, 0.0, 0.0, 0.0129, 0.0129, 0.0151, 0.0065, 0.0, 0.0, 1.078};
    s.value = {1.0, 1.0 / 3.0, 2.0 / 3.0, 0.38, 0.0};
  }
  ph.sites[0].thermal_su[12] = 0.379;  // refined betas
  ph.sites[1].thermal_su[12] = 0.0;    // fixed betas: "-" under Beq
  ph.sites[2].value[4] = 0.6;          // a B of its own: isotropic
  ph.sites[2].su[4] = 0.02;
  cifconv::thermal_types(ph);
  EXPECT_TRUE(ph.sites[0].aniso);
  EXPECT_DOUBLE_EQ(ph.sites[0].value[4], 1.078);
  EXPECT_DOUBLE_EQ(ph.sites[0].su[4], 0.379);
  EXPECT_TRUE(ph.sites[1].aniso);
  EXPECT_EQ(ph.sites[1].su[4], 0.0);
  EXPECT_FALSE(ph.sites[2].aniso);
  EXPECT_DOUBLE_EQ(ph.sites[2].su[4], 0.02);
}

// The check of U and Beq against the betas and the cell allows exactly the rounding of
// the printed numbers it recomputes them from. The values and slacks are derived by hand
// from the closed forms of an orthorhombic cell (U_ij = beta_ij a_i a_j / (2 pi**2), Beq
// = 4/3 sum beta_ii a_i**2) and of a monoclinic one with beta11 alone (U11 = beta11
// a**2 sin(beta)**2 / (2 pi**2), Beq = 4/3 beta11 a**2): half the last digit of the
// printed U or Beq, plus half the last digit of each beta and cell parameter times the
// derivative of the formula. A printed value just inside passes, one just outside
// refuses, on either side.
TEST(Crystalblocks, UAndBeqAllowExactlyTheRoundingOfThePrintedNumbers) {
  const double pi = std::acos(-1.0);
  const double two_pi2 = 2.0 * pi * pi;
  const double degree = pi / 180.0;
  const std::array<double, 6> cell_unit = {1e-5, 1e-5, 1e-5, 1e-4, 1e-4, 1e-4};
  const std::array<double, 6> beta_unit = {1e-8, 1e-8, 1e-8, 1e-8, 1e-8, 1e-8};
  struct Case {
    const char* name;
    std::array<double, 7> cell;
    std::array<double, 6> beta;
    std::array<double, 7> printed;  // U11 .. U23, Beq as the listing prints them exactly
    std::size_t k;                  // the value moved: 0..5 a U, 6 Beq
    double slack;                   // its slack by hand, half its printed digit included
  };
  // PbSO4 (neutron): beta22 = 1.902214E-02 with b printed 5.39229 where the fit had
  // 5.392287; the listing's U22, 0.028020, lies 5.15E-7 from the recomputation, which
  // the old check refused.
  const std::array<double, 7> pbso4 = {8.47856, 5.39229, 6.95836, 90.0, 90.0, 90.0, 318.1};
  const std::size_t ki[6] = {0, 1, 2, 0, 0, 1}, kj[6] = {0, 1, 2, 1, 2, 2};
  const std::array<double, 6> pb_beta = {0.0105, 1.902214e-2, 0.0098, 0.0011, -0.0007, 0.0005};
  std::array<double, 7> pb_printed{};
  for (std::size_t k = 0; k < 6; ++k) pb_printed[k] = pb_beta[k] * pbso4[ki[k]] * pbso4[kj[k]] / two_pi2;
  double beq_slack = 0.5e-3;
  for (std::size_t i = 0; i < 3; ++i) {
    pb_printed[6] += 4.0 / 3.0 * pb_beta[i] * pbso4[i] * pbso4[i];
    beq_slack += 4.0 / 3.0 * (0.5e-8 * pbso4[i] * pbso4[i] + pb_beta[i] * 2.0 * pbso4[i] * 0.5e-5);
  }
  // The cross terms 4/3 2 beta_ij a_i a_j cos(angle) vanish at 90 degrees, but their
  // derivative, 4/3 2 beta_ij a_i a_j sin(angle), does not: the angles' rounding counts.
  for (std::size_t k = 3; k < 6; ++k)
    beq_slack += 4.0 / 3.0 * 2.0 * (std::fabs(pb_beta[k]) * pbso4[ki[k]] * pbso4[kj[k]] * 0.5e-4 * degree +
                                    0.5e-8 * pbso4[ki[k]] * pbso4[kj[k]] * std::fabs(std::cos(90.0 * degree)));
  const double b = pbso4[1];
  const double u22_slack = 0.5e-6 + 0.5e-8 * b * b / two_pi2 + pb_beta[1] * 2.0 * b / two_pi2 * 0.5e-5;
  EXPECT_NEAR(pb_printed[1], 0.0280205, 1e-7);  // the listing printed 28020 (x 1e-6)
  EXPECT_GT(pb_printed[1] - 0.028020, 5e-7);
  EXPECT_LT(pb_printed[1] - 0.028020, 0.99 * u22_slack);  // the row at 0.99 below covers it
  // Monoclinic, beta = 104.5123 printed to 1e-4 degree: a's and beta's rounding both count.
  const std::array<double, 7> mono = {9.7482, 8.9067, 5.2519, 90.0, 104.5123, 90.0, 440.0};
  const std::array<double, 6> mono_beta = {0.0052, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double sb = std::sin(mono[4] * degree), cb = std::cos(mono[4] * degree);
  const double a = mono[0];
  const std::array<double, 7> mono_printed = {mono_beta[0] * a * a * sb * sb / two_pi2, 0, 0, 0, 0, 0,
                                              4.0 / 3.0 * mono_beta[0] * a * a};
  const double u11_slack = 0.5e-6 + 0.5e-8 * a * a * sb * sb / two_pi2 +
                           mono_beta[0] * 2.0 * a * sb * sb / two_pi2 * 0.5e-5 +
                           mono_beta[0] * a * a * 2.0 * sb * std::fabs(cb) / two_pi2 * 0.5e-4 * degree;
  const std::vector<Case> cases = {
      {"PbSO4 U22", pbso4, pb_beta, pb_printed, 1, u22_slack},
      {"PbSO4 Beq", pbso4, pb_beta, pb_printed, 6, beq_slack},
      {"monoclinic U11", mono, mono_beta, mono_printed, 0, u11_slack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The converter's slack is the hand derivation's, less the printed half digit.
    const double half_digit = c.k == 6 ? 0.5e-3 : 0.5e-6;
    const std::array<double, 7> slack = cifconv::derived_displacement_slack(c.cell, cell_unit, c.beta, beta_unit);
    EXPECT_NEAR(slack[c.k], c.slack - half_digit, 1e-4 * c.slack);
    for (double moved : {0.0, 0.99, -0.99, 1.01, -1.01}) {
      SCOPED_TRACE("printed value moved by " + std::to_string(moved) + " of the slack");
      Env env;
      cifconv::CrystalPhase ph;
      ph.cell = c.cell;
      ph.cell_unit = cell_unit;
      cifconv::CrystalSite s;
      s.label = "Pb       ";
      s.table_betas = true;
      s.beta_unit = beta_unit;
      std::copy(c.beta.begin(), c.beta.end(), s.thermal.begin());
      std::copy(c.printed.begin(), c.printed.end(), s.thermal.begin() + 6);
      s.thermal[6 + c.k] += moved * c.slack;
      ph.sites = {s};
      if (std::fabs(moved) < 1.0) {
        EXPECT_NO_THROW(cifconv::thermal_types(ph)) << env.term.str();
      } else {
        EXPECT_THROW(cifconv::thermal_types(ph), cifconv::ProgramStop);
        const std::string what = c.k == 6 ? "THE BEQ OF SITE Pb DISAGREES WITH ITS BETAS AND THE CELL"
                                          : "THE U" + std::string(c.k == 0 ? "11" : "22") +
                                                " OF SITE Pb DISAGREES WITH ITS BETA AND THE CELL";
        EXPECT_EQ(env.term.str(), "     " + what + "\n");
      }
    }
  }
}

// The sample with phase 1's sites Mg1, Si1, O1 and O12 relabelled, in the intermediate
// file (nine bytes, as the site tables cut them) and in the listing's parameter lines.
struct Relabelled {
  fortio::RecordFile listing, tmp;
};
Relabelled relabelled(const std::map<std::string, std::string>& names) {
  auto tmp = load_file("cif_sample.tmp");
  std::vector<std::string> recs = tmp.records();
  int phase = 0;
  for (std::string& r : recs) {
    if (r == "Phase # 1" || r == "Phase # 2") phase = r.back() - '0';
    for (const auto& [from, to] : names) {
      std::string padded = to;
      padded.resize(std::max<std::size_t>(to.size(), 9), ' ');
      if (phase == 1 && r.rfind(from + std::string(9 - from.size(), ' '), 0) == 0) r = padded + r.substr(9);
    }
    if (r.rfind("A(O12,x)=A(O1,x)", 0) == 0) r = "A(" + names.at("O12") + ",x)=A(" + names.at("O1") + ",x) ";
  }
  std::vector<std::string> lines = load_file("cif_sample.lst").records();
  for (std::string& l : lines)
    for (const auto& [from, to] : names) {
      const std::size_t slash = l.find(from + "/");
      if (slash == std::string::npos || l.find(':') != 36 || (slash > 0 && l[slash - 1] != ' ')) continue;
      const std::string species = l.substr(slash + from.size() + 1, 36 - slash - from.size() - 1);
      l = std::string(36 - to.size() - 1 - species.size(), ' ') + to + "/" + species + l.substr(36);
    }
  return {fortio::RecordFile(lines), fortio::RecordFile(recs)};
}

// Labels are compared as the CIF holds them, in ASCII: labels that differ only in
// letters the CIF has no code for would all be "O?". They get those letters spelled as
// code points, and standard error says so; labels alike even then stop the conversion.
TEST(Crystalblocks, EveryCifLabelNamesOneSiteWhateverLettersTheLabelsHold) {
  const std::string euro = "O\xE2\x82\xAC", smile = "O\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::map<std::string, std::string> labels;
    std::vector<std::string> written;  // phase 1's _atom_site_label
    std::vector<std::string> err;      // standard error's lines
  };
  const std::string note = " OF PHASE 1 IS WRITTEN ";
  const std::string spelled = " IN THE CIF, EACH CHARACTER THE CIF HAS NO CODE FOR SPELLED AS ITS CODE POINT: O? "
                              "WOULD NAME ANOTHER SITE TOO";
  const std::vector<Case> cases = {
      {"as they are", {{"Mg1", "Mg1"}, {"Si1", "Si1"}, {"O1", "O1"}, {"O12", "O12"}}, {"Mg1", "Si1", "O1", "O12"}, {}},
      {"alike in ASCII",
       {{"Mg1", "Mg1"}, {"Si1", euro}, {"O1", smile}, {"O12", "O12"}},
       {"Mg1", "OU+20AC", "OU+1F600", "O12"},
       {"tarsino: THE SITE " + euro + note + "OU+20AC" + spelled, "tarsino: THE SITE " + smile + note + "OU+1F600" + spelled}},
      // The spelled form of one is another's label.
      {"alike even spelled",
       {{"Mg1", "Mg1"}, {"Si1", euro}, {"O1", smile}, {"O12", "OU+20AC"}},
       {},
       {"tarsino: THE SITES " + euro + " AND OU+20AC OF PHASE 1 WOULD BOTH BE WRITTEN OU+20AC IN THE CIF, WHERE EACH "
        "LABEL MUST NAME ONE SITE: RENAME ONE OF THEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    std::ostringstream err;
    cifconv::set_error_stream(&err);
    Relabelled r = relabelled(c.labels);
    fortio::RecordFile cif;
    int answer = 1;
    bool stopped = false;
    try {
      cifconv::write_block4(r.listing, cif, r.tmp, answer);
    } catch (const cifconv::ProgramStop&) {
      stopped = true;
    }
    cifconv::set_error_stream(nullptr);
    std::string lines;
    for (const std::string& e : c.err) lines += e + "\n";
    EXPECT_EQ(err.str(), lines);
    EXPECT_EQ(stopped, c.written.empty());
    if (stopped) continue;
    std::map<std::string, std::vector<std::string>> items;
    EXPECT_EQ(cif_syntax_fault(cif.records(), &items), "");
    EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_label"], c.written);
  }
}

// U from the report's 10**6 U (ten times U with five decimals in the intermediate
// file): its digits are kept through the tenth taken, so that a half of the s.u. rounds
// up (0.000015 is (2), never the (1) of the binary 1.4999999999999999E-05) and a half
// of the value goes to the even digit (0.012345 is 0.01234, where the binary tenth lies
// above the half).
TEST(Crystalblocks, UFromTheReportKeepsItsDigitsThroughTheTenthTaken) {
  Env env;
  auto listing = load_file("cif_sample.lst");
  std::map<std::string, std::string> edit;
  const fortio::RecordFile sample = load_file("cif_sample.tmp");
  const auto& recs = sample.records();
  for (std::size_t k = 0; k + 1 < recs.size(); ++k)
    if (recs[k].rfind("Si1         0.00900", 0) == 0) {
      std::string v = recs[k], u = recs[k + 1];
      v.replace(v.find("   0.04700"), 10, "   0.12345");
      u.replace(u.find("   0.00200   0.00200   0.00240"), 10, "   0.00015");
      edit[recs[k]] = v;
      edit[recs[k + 1]] = u;
    }
  ASSERT_EQ(edit.size(), 2u);
  auto tmp = edited(edit);
  fortio::RecordFile cif;
  int answer = 1;
  cifconv::write_block4(listing, cif, tmp, answer);
  std::map<std::string, std::vector<std::string>> items;
  EXPECT_EQ(cif_syntax_fault(cif.records(), &items), "");
  EXPECT_EQ(items["data_VORNIK_phase_1_atom_site_aniso_U_11"], (std::vector<std::string>{"0.01234(2)"}));
}

TEST(Constraints, SuCarriedOnlyBetweenKnownParametersOfOneTable) {
  std::vector<cifconv::CrystalPhase> ph(1);
  ph[0].sites.resize(3);
  ph[0].sites[0].label = "O1       ";
  ph[0].sites[1].label = "O2       ";
  ph[0].sites[2].label = "Oy1      ";
  ph[0].sites[0].su = {0.01, 0.001, 0.002, 0.003, 0.04};
  ph[0].sites[0].thermal_su[6] = 0.0005;
  cifconv::carry_constraint_su("A(O2,x)=A(O1,x) ", ph);
  EXPECT_DOUBLE_EQ(ph[0].sites[1].su[1], 0.001);
  cifconv::carry_constraint_su("A(O2,z)=0.5*A(O1,y) ", ph);
  EXPECT_DOUBLE_EQ(ph[0].sites[1].su[3], 0.001);
  cifconv::carry_constraint_su("A(O2,U22)=A(O1,U11) ", ph);
  EXPECT_DOUBLE_EQ(ph[0].sites[1].thermal_su[7], 0.0005);
  // A label holding a parameter letter does not change the parameter: x of Oy1.
  cifconv::carry_constraint_su("A(Oy1,x)=A(O1,g) ", ph);
  EXPECT_DOUBLE_EQ(ph[0].sites[2].su[1], 0.01);
  EXPECT_DOUBLE_EQ(ph[0].sites[2].su[2], 0.0);
  // Mixed tables, unknown labels and unknown names change nothing.
  const auto before = ph[0].sites[2];
  for (const char* rec : {"A(Oy1,B)=A(O1,U11) ", "A(Oy1,x)=A(Zz9,x) ", "A(Oy1,q)=A(O1,x) ", "nothing "}) {
    cifconv::carry_constraint_su(rec, ph);
    EXPECT_EQ(ph[0].sites[2].su, before.su) << rec;
    EXPECT_EQ(ph[0].sites[2].thermal_su, before.thermal_su) << rec;
  }
}

}  // namespace
