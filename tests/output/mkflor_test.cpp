// The crystal-structure drawing file: the operation lines of centred centrosymmetric
// groups (read from the project's database) against cctbx's full groups
// (tools/make_symop_fixture.py), and a whole file for a C-centred phase with
// constraints, slots, flags, covariances, cell and copied settings.
#include "output/mkflor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/sites.hpp"
#include "crystal/spacegroup.hpp"
#include "output/compos.hpp"
#include "output/model.hpp"
#include "refine/tables.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "shared/job_arrays.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/platform.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"
#include "tests/support/lines_of.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;
using shared::ix;

// cctbx's operations of each group: rotation by rows and translation in twelfths.
std::map<std::string, std::vector<std::string>> cctbx_groups() {
  std::ifstream in(fs::path(VORNIK_TEST_DIR) / "output" / "data" / "symops_cctbx.txt");
  std::map<std::string, std::vector<std::string>> groups;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("GROUP ", 0) == 0) {
      name = line.substr(6, line.rfind(' ') - 6);
      continue;
    }
    groups[name].push_back(line);
  }
  return groups;
}

// One operation line back to "r11 ... r33 t1 t2 t3" (translations in twelfths mod 12).
std::string decode_line(const std::string& l) {
  std::ostringstream rot, tr;
  for (int i = 0; i < 3; ++i) {
    const double t = std::stod(l.substr(ix(15 * i), 11));
    const int c1 = std::stoi(l.substr(ix(15 * i + 11), 2)), c2 = std::stoi(l.substr(ix(15 * i + 13), 2));
    int row[3] = {0, 0, 0};
    for (int c : {c1, c2})
      if (c != 0) row[std::abs(c) - 1] = c > 0 ? 1 : -1;
    for (int v : row) rot << v << ' ';
    tr << ' ' << ((static_cast<int>(std::lround(t * 12.0)) % 12) + 12) % 12;
  }
  std::string s = rot.str() + tr.str().substr(1);
  return s;
}

using test_support::lines_of;

class MkflorTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::string old_vornik;
  bool had_vornik = false;
  fs::path dir;

  void SetUp() override {
    tm().set_listing(&out);
    if (const char* v = std::getenv("VORNIK")) {
      had_vornik = true;
      old_vornik = v;
    }
    setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
    dir = fs::temp_directory_path() / ("vornik_mkflor_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    tm().set_command_line({"job.ins", "", "", "", "", (dir / "x.str").string()});
  }
  void TearDown() override {
    tm().set_listing(nullptr);
    tm().set_command_line({});
    if (had_vornik) setenv("VORNIK", old_vornik.c_str(), 1);
    else unsetenv("VORNIK");
    fs::remove_all(dir);
  }
  static void space_group(const char* code) {
    tm().controls().NPHASE = 1;
    crystal::inttbl(tm(), code, 1);
  }
  std::string stop_message() {
    try {
      output::mkflor(tm(), tm().params().A, tm().sigma_for_params());
    } catch (const shared::JobStop& stop) {
    (void)shared::finish_stop(tm(), stop);
      return out.str();
    }
    return "";
  }
};

TEST_F(MkflorTest, OperationLinesWithTheIdentityAreCctbxsGroup) {
  const auto groups = cctbx_groups();
  const std::pair<const char*, const char*> cases[] = {
      {"I-12-2", "C 1 2/m 1"}, {"I-63", "C m c m"}, {"I-225", "F m -3 m"}, {"I-166", "R -3 m :H"},
      {"I-141", "I 41/a m d :2"}};
  for (const auto& [code, symbol] : cases) {
    space_group(code);
    const auto& ph = tm().phases()[1];
    ASSERT_EQ(ph.NCENTR, 1) << code;
    auto ops = lines_of(output::operation_lines(tm(), 1).str());
    std::vector<std::string> got{"1 0 0 0 1 0 0 0 1 0 0 0"};
    for (const auto& l : ops) got.push_back(decode_line(l));
    std::sort(got.begin(), got.end());
    const auto& expected = groups.at(symbol);
    EXPECT_EQ(got, expected) << code << " " << symbol;
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << code;  // each once
  }
}

TEST_F(MkflorTest, CentredCentrosymmetricOrderOfLines) {
  // Cmcm lists four operations: 15 lines, C copy of the identity first, then the
  // inversion and its C copy, then each operation, its C copy, its inverse and that one's.
  space_group("I-63");
  ASSERT_EQ(tm().phases()[1].NS, 4);
  const auto ops = lines_of(output::operation_lines(tm(), 1).str());
  ASSERT_EQ(ops.size(), 15u);
  EXPECT_EQ(decode_line(ops[0]), "1 0 0 0 1 0 0 0 1 6 6 0");
  EXPECT_EQ(decode_line(ops[1]), "-1 0 0 0 -1 0 0 0 -1 0 0 0");
  EXPECT_EQ(decode_line(ops[2]), "-1 0 0 0 -1 0 0 0 -1 6 6 0");
  for (int op = 2; op <= 4; ++op) {
    const auto& S = tm().phases()[1].ops[ix(op)];
    std::ostringstream rot, minus;
    for (int i = 0; i < 3; ++i)
      for (int m = 0; m < 3; ++m) {
        rot << S.IROT[ix(i)][ix(m)] << ' ';
        minus << -S.IROT[ix(i)][ix(m)] << ' ';
      }
    const auto twelfths = [](double x) { return ((static_cast<int>(std::lround(x * 12.0)) % 12) + 12) % 12; };
    std::ostringstream a, ac, b, bc;
    for (int i = 0; i < 3; ++i) {
      const double x = S.TRANS[ix(i)], c = i < 2 ? 0.5 : 0.0;
      a << ' ' << twelfths(x);
      ac << ' ' << twelfths(x + c);
      b << ' ' << twelfths(-x);
      bc << ' ' << twelfths(-x + c);
    }
    const std::size_t first = 3 + 4 * static_cast<std::size_t>(op - 2);
    EXPECT_EQ(decode_line(ops[first]), rot.str() + a.str().substr(1)) << op;
    EXPECT_EQ(decode_line(ops[first + 1]), rot.str() + ac.str().substr(1)) << op;
    EXPECT_EQ(decode_line(ops[first + 2]), minus.str() + b.str().substr(1)) << op;
    EXPECT_EQ(decode_line(ops[first + 3]), minus.str() + bc.str().substr(1)) << op;
  }
}

TEST_F(MkflorTest, InvertedQuarterTranslationPrintsThreeQuarters) {
  EXPECT_EQ(output::tvror(-0.25, 0.0, -0.0, {1, 0, 2, 0, -3, 0}).str(), "   0.750000 1 0   0.000000 2 0   0.000000-3 0\n");
  // A centring sum is not reduced: 0.5 + 0.5 prints as 1.000000.
  EXPECT_EQ(output::cenops({0.5, 0.0, 0.0}, {1, 0, 2, 0, 3, 0}, 6, 1).str(),
            "   0.500000 1 0   0.000000 2 0   0.000000 3 0\n   1.000000 1 0   0.500000 2 0   0.000000 3 0\n");
  // Rhombohedral copies add 2/3, 1/3, 1/3 and 1/3, 2/3, 2/3.
  EXPECT_EQ(output::cenops({0.0, 0.0, 0.0}, {1, 0, 2, 0, 3, 0}, 14, 0).str(),
            "   0.666667 1 0   0.333333 2 0   0.333333 3 0\n   0.333333 1 0   0.666667 2 0   0.666667 3 0\n");
}

// A C2/m phase with an isotropic, an anisotropic and a site without displacement
// parameters; constraints, refined slots and one refined parameter outside the slots.
void drawing_phase() {
  auto& c = tm().controls();
  c.NDA = 1;
  c.NESD = 0;
  auto& ph = tm().phases()[1];
  ph.PHNAME = "Test phase";
  ph.CENFAC = 4.0;
  auto& K = tm().param_index();
  K.KPHBEG[1] = 21;
  auto& S = tm().sites();
  S.NSITE[1] = 3;
  const int idisp[] = {1, 6, 0};
  for (int s = 1; s <= 3; ++s) {
    S.IDISP[1][ix(s)] = idisp[s - 1];
    S.NPSITE[1][ix(s)] = 4 + idisp[s - 1];
  }
  auto& P = tm().params();
  P.NPAR = 63;  // site 1 at 45..49, site 2 at 50..59, site 3 at 60..63
  for (int j = 45; j <= 63; ++j) P.A[ix(j)] = 0.01 * j;
  P.A[44] = 0.77;  // the overall Q
  const char* names[] = {"Mg1", "O1", "Si1"};
  const int firsts[] = {45, 50, 60};
  for (int s = 0; s < 3; ++s) P.PARNAM[ix(firsts[s])] = shared::padded(std::string(names[s]) + "      g", 60);
  for (int j : {38, 45, 46, 49, 51, 54, 60}) P.ID[ix(j)] = shared::kRefined;
  for (int j : {30, 47}) P.ID[ix(j)] = shared::kConstrained;
  int nv = 0;
  for (int j = 1; j <= P.NPAR; ++j)
    if (P.ID[ix(j)] == shared::kRefined) P.NVARNO[ix(j)] = ++nv;
  auto& L = tm().linear_constraints();
  L.LCTGT[1] = 30;
  L.LCTGT[2] = 47;  // y(Mg1) = 0.5 + 1.0 x(Mg1)
  L.LCCON[2] = 0.5;
  L.LCNTRM[2] = 1;
  L.LCCOEF[2][1] = 1.0;
  L.LCPAR[2][1] = 46;
  auto& R = tm().tables();
  R.COVMAT.assign(29, 0.0);
  for (std::size_t i = 1; i < R.COVMAT.size(); ++i) R.COVMAT[i] = static_cast<double>(i);
  R.RCHI2 = 2.0;
  tm().drawing_occupancy().OCCDA[1] = 0.5;
  tm().drawing_occupancy().OCCDA[2] = 0.25;
  tm().drawing_occupancy().OCCDA[3] = 1.0;
  const double cell[] = {5.0, 6.0, 7.0, 90.0, 100.0, 90.0};
  for (int i = 0; i < 6; ++i) P.AUSER[ix(38 + i)] = cell[i];
  auto& SIGMA = tm().job_arrays().SIGMA;
  SIGMA[38] = 0.001;
  SIGMA[42] = 0.05;
}

TEST_F(MkflorTest, WholeFileOfACentredPhase) {
  space_group("I-12-2");
  drawing_phase();
  tm().ins() = fortio::RecordFile({"  101    7  ball sizes", "  102    7  kept", "  201    3", "}", "  101    9"});
  ASSERT_EQ(stop_message(), "");
  const auto lines = lines_of(test_support::read_file(dir / "x.str"));
  ASSERT_GE(lines.size(), 20u);
  std::size_t i = 0;
  EXPECT_EQ(lines[i++], "Test phase               ");
  EXPECT_EQ(lines[i++], "    3    1    8    6");  // LAUEG 3, centric, 2 x 4, C centring
  // Constraint 2 belongs to parameter 47 (drawing number 3); its term is parameter 46 (2).
  EXPECT_EQ(lines[i++], "    3    1  0.500000       1.00000        2");
  EXPECT_EQ(lines[i++], "ENDCON1");
  EXPECT_EQ(lines[i++], "   30");
  // Occupancy in slot 1; five values for the site without its own B, the fifth Q.
  EXPECT_EQ(lines[i++].substr(0, 38), "Mg1" + std::string(9, ' ') + "0.500000" + std::string(6, ' ') + "0.460000    ");
  EXPECT_EQ(lines[i - 1].size(), 10u + 5 * 14);
  EXPECT_EQ(lines[i++].size(), 10u + 10 * 14);
  EXPECT_EQ(lines[i++], "Si1" + std::string(7, ' ') + "   1.00000    " + "  0.610000    " + "  0.620000    " +
                            "  0.630000    " + "  0.770000    ");
  EXPECT_EQ(lines[i++], "110010000001001000001000000000");
  // The flagged slots, and exactly their covariances (the refined cell a is not one).
  EXPECT_EQ(lines[i++], "    6");
  std::vector<double> cov;
  while (cov.size() < 21 && i < lines.size()) {
    std::istringstream in(lines[i++]);
    for (double v; in >> v;) cov.push_back(v);
  }
  ASSERT_EQ(cov.size(), 21u);
  // Row of g(Mg1) = variable 2 with variables 2, 3, 4, 5, 6, 7, times RCHI2.
  const double row[] = {6, 10, 16, 24, 34, 46};
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(cov[ix(k)], row[k]);
  // Cell and the e.s.d. of cos(beta): sin(100) x 0.05 degrees in radians.
  std::istringstream c1(lines[i++]), c2(lines[i++]);
  std::vector<double> v1, v2;
  for (double v; c1 >> v;) v1.push_back(v);
  for (double v; c2 >> v;) v2.push_back(v);
  ASSERT_EQ(v1.size(), 6u);
  ASSERT_EQ(v2.size(), 6u);
  EXPECT_NEAR(v1[4], std::cos(100.0 * shared::kPi / 180.0), 1e-6);
  // cos(90 degrees) is 0, not the 6.1e-17 that cos(pi/2) leaves in floating point.
  EXPECT_EQ(v1[3], 0.0);
  EXPECT_EQ(v1[5], 0.0);
  EXPECT_NEAR(v2[0], 0.001, 1e-9);
  EXPECT_NEAR(v2[4], std::sin(100.0 * shared::kPi / 180.0) * 0.05 * shared::kPi / 180.0, 1e-9);
  // 7 operation lines, then the settings.
  i += 7;
  ASSERT_EQ(lines.size(), i + 4);
  EXPECT_EQ(lines[i++], "ENDSYM");
  EXPECT_EQ(lines[i++], shared::padded("  101    3  ball sizes", 72));
  EXPECT_EQ(lines[i++], shared::padded("  102    7  kept", 72));
  EXPECT_EQ(lines[i++], shared::padded("  201    3", 72));
}

// The covariances carry the factor of the listing's e.s.d.s: RCHI2 (2 here) with NESD 0,
// SI**2 with NESD 1, and RCHI2 again where SI**2 came out negative (the listing then
// says so and gives the usual e.s.d.s), so no variance is negative.
TEST_F(MkflorTest, CovariancesTakeTheFactorOfTheListingsEsds) {
  struct Row {
    int NESD;
    double SISQ, factor;
  };
  for (const Row r : {Row{0, 3.0, 2.0}, Row{1, 3.0, 3.0}, Row{1, 0.0, 0.0}, Row{1, -0.25, 2.0}, Row{1, -1.0, 2.0}}) {
    SCOPED_TRACE("NESD " + std::to_string(r.NESD) + ", SI**2 " + std::to_string(r.SISQ));
    test_support::renew_job();
    space_group("I-12-2");
    drawing_phase();
    tm().controls().NESD = r.NESD;
    tm().tables().SISQ = r.SISQ;
    tm().ins() = fortio::RecordFile({"}"});
    ASSERT_EQ(stop_message(), "");
    const auto lines = lines_of(test_support::read_file(dir / "x.str"));
    const auto at = std::find(lines.begin(), lines.end(), "    6");
    ASSERT_NE(at, lines.end());
    std::vector<double> cov;
    for (auto l = at + 1; l != lines.end() && cov.size() < 21; ++l) {
      std::istringstream in(*l);
      for (double v; in >> v;) cov.push_back(v);
    }
    ASSERT_EQ(cov.size(), 21u);
    // The variances of variables 2..7 (inverse normal matrix 3, 6, 10, 15, 21, 28).
    const double diagonal[] = {3, 6, 10, 15, 21, 28};
    for (int k = 0, at_k = 0; k < 6; at_k += 6 - k, ++k) {
      EXPECT_DOUBLE_EQ(cov[ix(at_k)], r.factor * diagonal[k]) << "variance " << k;
      EXPECT_GE(cov[ix(at_k)], 0.0);
    }
  }
}

TEST_F(MkflorTest, SettingsLineThatIsNotTwoIntegersStopsNamingIt) {
  space_group("I-12-2");
  drawing_phase();
  tm().ins() = fortio::RecordFile({"  101    3", "ATOMS  red"});
  EXPECT_NE(stop_message().find("ATOMS  red"), std::string::npos);
}

}  // namespace
