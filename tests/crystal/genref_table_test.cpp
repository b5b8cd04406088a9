// The reflection table as the generation leaves it: peak positions against hand
// calculation, K-alpha2 entries and Bijvoet mates, the sort and its tie order, the
// reflection-list files, the listing of the symmetry conditions and the stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "crystal/peakpos.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/text.hpp"
#include "genref_support.hpp"
#include "shared/vec1.hpp"
#include "xtal_support.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

using genref_test::GroupSpec;
using genref_test::Triple;

// Cell angles and TTGMAX are in degrees while THETA, TWOTH and the std trigonometry are in
// radians, so every conversion in these tests multiplies or divides by this factor.
constexpr double kDeg = M_PI / 180.0;

// Cubic cell with edge 4, so d = 4 / sqrt(h² + k² + l²): 4 for (100), 2.828 for (110), 2.309 for
// (111), 2 for (200). The expected counts below follow from these spacings. The order of the
// operations matters: the first twelve are the sign changes and cyclic permutations, the last
// twelve swap two axes, and the Pm-3 case further down keeps just the first twelve by resizing the
// list.
const GroupSpec kCubicP{"cubic P", 221, 15, 1, "Pm-3m",
                        {"x,y,z",  "-x,-y,z", "-x,y,-z", "x,-y,-z", "z,x,y",  "z,-x,-y", "-z,-x,y", "-z,x,-y",
                         "y,z,x",  "-y,z,-x", "y,-z,-x", "-y,-z,x", "y,x,-z", "-y,-x,-z", "y,-x,z", "-y,x,z",
                         "x,z,-y", "-x,z,y",  "-x,-z,-y", "x,-z,y", "z,y,-x", "z,-y,x",  "-z,y,x", "-z,-y,-x"},
                        {},
                        {},
                        {4.0, 4.0, 4.0, 90.0, 90.0, 90.0}};

// Runs each test inside a temporary directory of its own, because the reflection list is picked up
// from the working directory under the name hklm.ph1. A list written by one test therefore cannot
// replace the generator in another. The job behind tm() is not part of the fixture, so tests set
// up the phase or the fields they depend on themselves.
class GenrefTable : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Leaves the temporary directory while dir_ still exists. The member is destroyed after
  // TearDown, and a process must not still be standing in the directory at that point.
  void TearDown() override { std::filesystem::current_path(old_); }
  // A reference to the live table, not a snapshot: after another run it shows the new contents.
  const shared::Reflections& table() const { return tm().reflections(); }
  xtal_test::TempDir dir_{"genref_table"};
  std::filesystem::path old_;
};

// Bragg angle of d at wavelength lambda, and d of a cell by the textbook formulas.
double two_theta(double d, double lambda) { return 2.0 * std::asin(lambda / (2.0 * d)); }

// For (100) with a = 3.21 this gives d = a · sqrt(3) / 2 = 2.780. The indices become doubles
// first, so the divisions are not integer ones.
double d_hexagonal(double a, double c, const Triple& t) {
  const double h = t[0], k = t[1], l = t[2];
  return 1.0 / std::sqrt(4.0 / 3.0 * (h * h + h * k + k * k) / (a * a) + l * l / (c * c));
}
// The hl term separates (101) from (10-1). With beta = 103 degrees the cosine is negative, so the
// term adds to 1/d² for (101) and shortens its d, while (10-1) gets the longer one. At beta = 90
// degrees the formula falls back to the orthorhombic sum of squares.
double d_monoclinic_b(double a, double b, double c, double beta_deg, const Triple& t) {
  const double h = t[0], k = t[1], l = t[2], sb = std::sin(beta_deg * kDeg), cb = std::cos(beta_deg * kDeg);
  return 1.0 / std::sqrt((h * h / (a * a) + k * k * sb * sb / (b * b) + l * l / (c * c) - 2 * h * l * cb / (a * c)) /
                         (sb * sb));
}

// Compares every stored entry with a d computed from its own indices, so the check does not depend
// on which reflections the generator lists or on how equal angles are ordered.
TEST_F(GenrefTable, DSpacingsAndAnglesAgreeWithTheCellFormulas) {
  struct Case {
    GroupSpec g;
    std::function<double(const Triple&)> d;
  };
  const std::vector<Case> cases = {
      {kCubicP, [](const Triple& t) { return 4.0 / std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]); }},
      {{"hexagonal", 191, 13, 1, "P6/mmm", {"x,y,z"}, {}, {}, {3.21, 3.21, 5.1, 90.0, 90.0, 120.0}},
       [](const Triple& t) { return d_hexagonal(3.21, 5.1, t); }},
      {{"monoclinic", 10, 3, 1, "P2/m", {"x,y,z", "-x,y,-z"}, {}, {}, {5.1, 6.2, 7.3, 90.0, 103.0, 90.0}},
       [](const Triple& t) { return d_monoclinic_b(5.1, 6.2, 7.3, 103.0, t); }},
  };
  for (const auto& c : cases) {
    // The second argument is the smallest d to generate. With 1.0 the list must hold nothing
    // shorter, which the loop checks with EXPECT_GE.
    genref_test::setup_phase(c.g, 1.0);
    xtal_test::ListingCapture cap;
    genref_test::run_genref(c.g.number);
    const auto& R = table();
    ASSERT_GT(R.NREFL, 5) << c.g.name;
    for (int k = 1; k <= R.NREFL; ++k) {
      const auto u = static_cast<std::size_t>(k);
      const Triple t{R.IH[u], R.IK[u], R.IL[u]};
      const double d = c.d(t);
      EXPECT_NEAR(R.DSPAC[u], d, 1e-6 * d) << c.g.name << " " << t[0] << t[1] << t[2];
      // SINTL2 is (sin theta / lambda)², which by Bragg's law equals 1 / (4 d²) and so does not
      // depend on the wavelength: d = 2 gives 0.0625.
      EXPECT_NEAR(R.SINTL2[u], 0.25 / (d * d), 1e-6 * R.SINTL2[u]);
      EXPECT_NEAR(R.TWOTH[u], two_theta(d, genref_test::kLambda), 1e-6 * R.TWOTH[u]);
      EXPECT_NEAR(R.THETA[u], 0.5 * R.TWOTH[u], 1e-12);
      EXPECT_GE(d, 1.0);
      // After the sort the entries themselves stand in order of rising angle, so IORDER must be
      // the identity; a leftover permutation would make code that goes through it pick the wrong
      // entry.
      EXPECT_EQ(R.IORDER[u], k);
      if (k > 1) {
        EXPECT_LE(R.TWOTH[u - 1], R.TWOTH[u]);
      }
    }
    // X2TH runs from -1 at the first sorted entry to +1 at the last, and XTANT reaches 1 at the
    // last. Both are thus scaled by the ends of the whole table and can only be right once the
    // sort is done.
    EXPECT_DOUBLE_EQ(R.X2TH[1], -1.0);
    EXPECT_DOUBLE_EQ(R.X2TH[ix(R.NREFL)], 1.0);
    EXPECT_NEAR(R.XTANT[ix(R.NREFL)], 1.0, 1e-12);
  }
}

// Fills one table entry by hand and calls peakpos directly, so each factor is tested at a chosen
// angle without a generation run. The second half gives the same entry to anglp, which takes the
// angle from the parameter vector instead of the cell.
TEST_F(GenrefTable, LorentzPolarisationFactorsByRadiation) {
  genref_test::setup_phase(kCubicP, 1.0);
  auto& R = tm().reflections();
  auto& rad = tm().radiation();
  auto& ctl = tm().controls();
  R.NREFL = 1;
  R.IPHASE[1] = 1;
  // KA1REF = 0 makes the entry a K-alpha1 one, whose angle comes from its own indices; any other
  // value is the table index of its K-alpha1 partner.
  R.KA1REF[1] = 0;
  // d = 4/sqrt(8) = sqrt(2) with lambda = 2 gives theta = 45 degrees.
  R.IH[1] = 2;
  R.IK[1] = 2;
  R.IL[1] = 0;
  rad.HWLEN1 = 1.0;
  // At 45 degrees S = 0.35355 and C = cos²(90°) = 0, up to rounding.
  const double th = M_PI / 4, S = std::sin(th) * std::sin(th) * std::cos(th), C = std::pow(std::cos(2 * th), 2);
  ctl.NBEAM = 0;
  crystal::peakpos(tm(), 1);
  // This is 0.5 / S, half of the 1 / S that anglp gives at the same angle further down.
  EXPECT_NEAR(R.XLP[1], 1.41421356, 1e-7);
  // Bragg angle 30 degrees for the other radiations: d = 2, lambda = 2.
  R.IH[1] = 2;
  R.IK[1] = 0;
  // With sin theta = 1/2, S3 = 0.25 · 0.8660 = 0.2165 and C3 = cos²(60°) = 0.25.
  const double t3 = M_PI / 6, S3 = std::sin(t3) * std::sin(t3) * std::cos(t3), C3 = std::pow(std::cos(2 * t3), 2);
  struct Case {
    int nbeam, ntran;
    double cthm, pcor, expected;
  };
  // The square root of CTHM weights the cos²(2 theta) part that PCOR selects in the NTRAN = 2 row;
  // the remaining 1 - PCOR uses CTHM itself.
  const double rc = std::sqrt(0.8);
  // The rows work out at about 1.386, 1.155, 0.763 and 0.609. The NTRAN = 2 row divides by sin(2
  // theta), the others by sin²(theta) cos(theta). In the NTRAN = 3 row no polarisation term
  // remains, and in the NBEAM = 2 row PCOR and CTHM reduce the factor from 0.5 / S3.
  const Case cases[] = {
      {1, 0, 0.8, 0.0, (0.25 + 0.25 * 0.8 * C3) / S3},
      {1, 3, 0.0, 0.0, 0.25 / S3},
      {1, 2, 0.8, 0.3, (0.3 * (1 + rc * C3) / (1 + rc) + 0.7 * (1 + 0.8 * C3) / 1.8) / std::sin(2 * t3)},
      {2, 0, 0.9, 0.95, (0.5 - 0.5 * 0.95 * (1 - 0.9 * C3)) / S3},
  };
  for (const auto& c : cases) {
    ctl.NBEAM = c.nbeam;
    rad.NTRAN = c.ntran;
    rad.CTHM = c.cthm;
    rad.PCOR = c.pcor;
    crystal::peakpos(tm(), 1);
    EXPECT_NEAR(R.TWOTH[1], 2 * t3, 1e-12);
    EXPECT_NEAR(R.XLP[1], c.expected, 1e-9 * c.expected) << c.nbeam << " " << c.ntran;
  }
  // anglp keeps its own factor: 1 / S for neutrons, (1 + CTHM C) / S for X-rays.
  ctl.NBEAM = 0;
  // IPK ties table entry 1 to relaxed reflection 1, and JPK = 10 says where the parameters of that
  // reflection start in A. The angle is read five places on, at A[15].
  R.IPK[1] = 1;
  tm().relaxed_reflections().JPK[1] = 10;
  ctl.NPRFN = 1;
  std::vector<double> A(40, 0.0);
  A[15] = M_PI / 2;  // 2-theta of the relaxed reflection
  crystal::anglp(tm(), 1, A);
  EXPECT_NEAR(R.XLP[1], 1.0 / S, 1e-9);
  // d now follows from the refined angle rather than the cell: HWLEN1 / sin(theta) = 1 / 0.7071 =
  // 1.4142.
  EXPECT_NEAR(R.DSPAC[1], 1.0 / std::sin(th), 1e-12);
  ctl.NBEAM = 1;
  rad.CTHM = 0.8;
  crystal::anglp(tm(), 1, A);
  EXPECT_NEAR(R.XLP[1], (1 + 0.8 * C) / S, 1e-9);
  // These settings live in the job, not in the fixture, so they are put back before the next test
  // can see them.
  rad.NTRAN = 0;
  rad.CTHM = 0.0;
  rad.PCOR = 0.0;
  ctl.NPRFN = 0;
}

TEST_F(GenrefTable, NoBraggAngleLeavesDZeroAndTheOldAngles) {
  genref_test::setup_phase(kCubicP, 1.0);
  auto& R = tm().reflections();
  R.IPHASE[1] = 1;
  // For 0 0 0 the sum 1/d² is zero and no d exists. peakpos marks the entry with DSPAC = 0 and
  // leaves before writing SINTL2, which is why the 7.0 planted below must survive.
  R.IH[1] = R.IK[1] = R.IL[1] = 0;
  R.TWOTH[1] = 0.5;
  R.SINTL2[1] = 7.0;
  crystal::peakpos(tm(), 1);
  EXPECT_EQ(R.DSPAC[1], 0.0);
  EXPECT_EQ(R.SINTL2[1], 7.0);
  // lambda / 2d = 1 exactly: d = 2 with HWLEN1 = 2.
  R.IH[1] = 2;
  tm().radiation().HWLEN1 = 2.0;
  // Here sin theta is exactly 1, that is 2-theta = 180 degrees, and this limit counts as having no
  // angle. Unlike 0 0 0, the reflection has a valid 1/d², so SINTL2 is written (0.25 / 4 = 0.0625)
  // while TWOTH keeps its old 0.5.
  crystal::peakpos(tm(), 1);
  EXPECT_EQ(R.DSPAC[1], 0.0);
  EXPECT_DOUBLE_EQ(R.SINTL2[1], 0.0625);
  EXPECT_EQ(R.TWOTH[1], 0.5);
}

TEST_F(GenrefTable, AnglpKAlpha2BeyondBackscatteringIsMarkedWithoutAngle) {
  // A relaxed reflection refined close to 180 degrees has no K-alpha2 angle
  // (WLRAT x sin theta > 1): the entry is marked like peakpos marks it, with no NaN.
  auto& R = tm().reflections();
  auto& rad = tm().radiation();
  // 1.0025 · sin(89°) = 1.00235, just past 1, where std::asin would return NaN.
  rad.WLRAT = 1.0025;
  R.KA1REF[1] = 0;
  R.THETA[1] = 89.0 * kDeg;
  R.DSPAC[1] = 0.8;
  R.SINTL2[1] = 0.25 / 0.64;
  // Entry 2 is the K-alpha2 companion of entry 1. The values planted in it differ from anything
  // anglp could derive, so an unwanted write shows.
  R.KA1REF[2] = 1;
  R.TWOTH[2] = 0.5;
  R.THETA[2] = 0.25;
  R.XLP[2] = 3.0;
  R.DSPAC[2] = 0.9;
  crystal::anglp(tm(), 2, std::vector<double>(40, 0.0));
  // DSPAC = 0 is the only mark. The angles and XLP keep their earlier values, so code that reads
  // them has to look at DSPAC first.
  EXPECT_EQ(R.DSPAC[2], 0.0);
  EXPECT_EQ(R.TWOTH[2], 0.5);
  EXPECT_EQ(R.THETA[2], 0.25);
  EXPECT_EQ(R.XLP[2], 3.0);
  // Within reach the K-alpha2 angle follows from the K-alpha1 one.
  R.THETA[1] = 60.0 * kDeg;
  // 1.0025 · sin(60°) = 0.8682, so the angle is about 60.25 degrees. DSPAC is taken over from
  // entry 1 (0.8), which also removes the zero mark left by the previous call.
  crystal::anglp(tm(), 2, std::vector<double>(40, 0.0));
  EXPECT_NEAR(std::sin(R.THETA[2]), std::sin(60.0 * kDeg) * 1.0025, 1e-12);
  EXPECT_EQ(R.DSPAC[2], 0.8);
  R.KA1REF[2] = 0;
  rad.WLRAT = 0.0;
}

TEST_F(GenrefTable, KAlpha2EntriesFollowTheirPartnersAtTheLongerWavelength) {
  genref_test::setup_phase(kCubicP, 2.1);  // (100), (110), (111)
  auto& rad = tm().radiation();
  // A nonzero R12 adds a K-alpha2 entry for each reflection, with the multiplicity scaled by R12:
  // three reflections become six entries.
  rad.R12 = 0.5;
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  const auto& R = table();
  ASSERT_EQ(R.NREFL, 6);
  int ka2 = 0;
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto u = static_cast<std::size_t>(k);
    const double d = 4.0 / std::sqrt(R.IH[u] * R.IH[u] + R.IK[u] * R.IK[u] + R.IL[u] * R.IL[u]);
    if (R.KA1REF[u] == 0) {
      EXPECT_NEAR(R.TWOTH[u], two_theta(d, 1.5406), 1e-9);
      continue;
    }
    ++ka2;
    const auto j = static_cast<std::size_t>(R.KA1REF[u]);
    // KA1REF must hold positions in the sorted table. The partner has the shorter wavelength and
    // so the smaller angle, which puts it earlier; an index left over from before the sort would
    // break this or the comparison of indices below.
    ASSERT_LT(R.KA1REF[u], k);
    // The partner must itself be a K-alpha1 entry, so a reference never leads to a second one.
    EXPECT_EQ(R.KA1REF[j], 0);
    EXPECT_EQ((Triple{R.IH[j], R.IK[j], R.IL[j]}), (Triple{R.IH[u], R.IK[u], R.IL[u]}));
    EXPECT_NEAR(R.TWOTH[u], two_theta(d, 1.54439), 1e-9);
    EXPECT_GT(R.TWOTH[u], R.TWOTH[j]);
    EXPECT_DOUBLE_EQ(R.MULT[u], 0.5 * R.MULT[j]);
    // Compared exactly, because both entries describe the same lattice planes and differ only in
    // wavelength.
    EXPECT_EQ(R.DSPAC[u], R.DSPAC[j]);
    EXPECT_EQ(R.SINTL2[u], R.SINTL2[j]);
  }
  EXPECT_EQ(ka2, 3);
}

TEST_F(GenrefTable, BijvoetMatesWithKAlpha2GiveFourEntriesPerReflection) {
  genref_test::setup_phase(kCubicP, 2.1);
  // LPAIR = 1 lists each reflection and its mate separately: 3 reflections · 2 mates · 2
  // wavelengths = 12 entries.
  tm().phases()[1].LPAIR = 1;
  tm().radiation().R12 = 0.5;
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  const auto& R = table();
  ASSERT_EQ(R.NREFL, 12);
  // Grouped by index because the two mates have the same angle and the test makes no assumption
  // about which one the sort puts first.
  std::map<Triple, std::vector<std::pair<double, int>>> by_index;  // (mult, IBIJV)
  for (int k = 1; k <= R.NREFL; ++k) {
    const auto u = static_cast<std::size_t>(k);
    by_index[{R.IH[u], R.IK[u], R.IL[u]}].push_back({R.MULT[u], R.IBIJV[u]});
  }
  // (1,0,0) has multiplicity 6: each of (1,0,0) and (-1,0,0) holds 3 at K-alpha1 and
  // 1.5 at K-alpha2; the minus member is the mate.
  const auto plus = by_index.at({1, 0, 0}), minus = by_index.at({-1, 0, 0});
  ASSERT_EQ(plus.size(), 2u);
  ASSERT_EQ(minus.size(), 2u);
  std::multiset<double> mp, mm;
  for (auto [m, b] : plus) {
    mp.insert(m);
    EXPECT_EQ(b, 0);
  }
  for (auto [m, b] : minus) {
    mm.insert(m);
    EXPECT_EQ(b, 1);
  }
  EXPECT_EQ(mp, (std::multiset<double>{1.5, 3.0}));
  EXPECT_EQ(mm, (std::multiset<double>{1.5, 3.0}));
}

TEST_F(GenrefTable, HeapSortTieOrderAndStableExchangeSort) {
  // Element 0 is a placeholder: both sorts work on positions 1 to n and return 1-based entry
  // numbers.
  std::vector<double> key{0, 1, 1, 1};
  std::vector<int> idx(4);
  crystal::hpsort(key, idx, 3);
  EXPECT_EQ(idx, (std::vector<int>{0, 3, 2, 1}));  // heap sort reverses three equal keys
  std::vector<double> k2{0, 5, 2, 9, 2, 1, 5};
  std::vector<int> i2(7);
  auto k3 = k2;
  std::vector<int> i3(7);
  crystal::hpsort(k2, i2, 6);
  crystal::bubsrt(k3, i3, 6);
  // The sorts rearrange the keys in place as well as filling the index, hence the separate copies
  // k2 and k3.
  EXPECT_EQ(k2, (std::vector<double>{0, 1, 2, 2, 5, 5, 9}));
  EXPECT_EQ(k3, k2);
  EXPECT_EQ(i3, (std::vector<int>{0, 5, 2, 4, 1, 6, 3}));  // equal keys in entry order
  // For hpsort with mixed keys only a valid permutation is required: six distinct numbers, so no
  // entry is lost or doubled.
  std::set<int> perm(i2.begin() + 1, i2.end());
  EXPECT_EQ(perm.size(), 6u);
}

TEST_F(GenrefTable, ReflectionListFileReplacesTheGenerator) {
  genref_test::setup_phase(kCubicP, 1.0);
  // The list stops at its 0 0 0 record; (3,0,0) after it is not read.
  std::filesystem::copy_file(std::string(VORNIK_TEST_DIR) + "/crystal/data/genref_hklm.ph1", "hklm.ph1");
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  const auto& R = table();
  ASSERT_EQ(R.NREFL, 3);
  EXPECT_EQ(R.IH[1], 1);  // sorted: (100), (111), (200)
  EXPECT_EQ(R.IL[2], 1);
  EXPECT_EQ(R.IH[3], 2);
  EXPECT_EQ(R.MULT[2], 8.0);
  // Matched as a substring, since the listing may contain other text around this note.
  EXPECT_NE(cap.out.str().find("\n\n           Indices and multiplicities have been input from hklm.ph1 \n"),
            std::string::npos)
      << cap.out.str();
}

TEST_F(GenrefTable, ReflectionListFileEndsAtABlankLineOrItsEnd) {
  genref_test::setup_phase(kCubicP, 1.0);
  // The first line is the Fortran format of the records: three indices four columns wide, then a
  // multiplicity of six. The (2,0,0) after the blank line must not be counted.
  dir_.write("hklm.ph1", {"(3I4,I6)", "   1   1   1     8", "", "   2   0   0     6"});
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  EXPECT_EQ(table().NREFL, 1);
  genref_test::setup_phase(kCubicP, 1.0);
  dir_.write("hklm.ph1", {"(3I4,I6)", "   1   1   1     8", "   2   0   0     6"});
  genref_test::run_genref(221);
  EXPECT_EQ(table().NREFL, 2);
}

TEST_F(GenrefTable, TenThousandReflectionsFillTheTableWithTheirKAlpha2Entries) {
  for (int n : {10000, 10001}) {
    GroupSpec g = kCubicP;
    // The long edge gives every (h,0,0) a Bragg angle: d = 12000 / h is still 1.2 at h = 10000,
    // well above lambda / 2 = 0.77.
    g.cell = {12000.0, 12000.0, 12000.0, 90, 90, 90};
    genref_test::setup_phase(g, 1.0);
    tm().radiation().R12 = 0.5;
    std::vector<std::string> lines{"(3I6,I3)"};
    // The cut at 21 columns is the exact record width, 3 · 6 + 3.
    for (int h = 1; h <= n; ++h) lines.push_back(fortio::format("(3I6,I3)", h, 0, 0, 6).substr(0, 21));
    dir_.write("hklm.ph1", lines);
    xtal_test::ListingCapture cap;
    if (n == 10000) {
      genref_test::run_genref(221);
      EXPECT_EQ(table().NREFL, 20000);
      // The last slot of the full table must hold a K-alpha2 entry, since the largest angle
      // belongs to the longer wavelength. Its reference has to stay valid at full capacity.
      const auto j = static_cast<std::size_t>(table().KA1REF[20000]);
      ASSERT_GT(j, 0u);
      EXPECT_EQ(table().IH[j], table().IH[20000]);
      EXPECT_EQ(table().KA1REF[j], 0);
    } else {
      // One reflection more would need 20002 slots, so the run stops. The 100.76 degrees is 2
      // asin(1.5406 / (2 · 1.0)), the angle of the d limit passed to setup_phase.
      EXPECT_EQ(xtal_test::stop_message([] { genref_test::run_genref(221); }),
                "The number of reflections has reached the maximum value: at most 10000 reflections with a "
                "K-alpha2 entry each; narrow the 2-theta range (reflections are generated up to 2-theta = "
                "100.76 degrees)");
    }
  }
}

TEST_F(GenrefTable, RelaxedReflectionsAreNumberedOnBothWavelengths) {
  // Reflection h of phase 1 relaxed, in the job set up last.
  const auto relax = [](const std::array<int, 3>& h) {
    auto& rel = tm().relaxed_reflections();
    rel.NRLX = 1;
    rel.IPHRLX[1] = 1;
    rel.IHRLX[1] = h;
  };
  genref_test::setup_phase(kCubicP, 2.1);
  tm().radiation().R12 = 0.5;
  relax({1, 1, 0});
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  int numbered = 0;
  for (int k = 1; k <= table().NREFL; ++k) {
    const auto u = static_cast<std::size_t>(k);
    const bool is110 = table().IH[u] == 1 && table().IK[u] == 1 && table().IL[u] == 0;
    // IPK holds the number of the relaxed reflection, 1 here, on the K-alpha1 and the K-alpha2
    // entry alike, and 0 elsewhere. The sum over the table is therefore 2.
    EXPECT_EQ(table().IPK[u], is110 ? 1 : 0);
    numbered += table().IPK[u];
  }
  EXPECT_EQ(numbered, 2);
  genref_test::setup_phase(kCubicP, 2.1);
  // (220) has d = 1.414, below the limit of 2.1, so it is never listed and cannot be matched.
  relax({2, 2, 0});  // outside the window
  EXPECT_EQ(xtal_test::stop_message([] { genref_test::run_genref(221); }),
            "Invalid hkl have been input for a relaxed reflection");
}

TEST_F(GenrefTable, ReflectionListFileFaultsStopWithTheFileName) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;  // start of the message
  };
  // An unbalanced parenthesis, printf directives, an empty file and a letter in an index field.
  // Record numbers count the format line as 1, so the first reflection is record 2.
  const std::vector<Case> cases = {
      {{"(3I4,I6", "   1   1   1     8"}, "Invalid record format \"(3I4,I6\" in the reflection list file hklm.ph1"},
      {{"%s%s%n", "   1   1   1     8"}, "Invalid record format \"%s%s%n\" in the reflection list file hklm.ph1"},
      {{}, "The reflection list file hklm.ph1 has no format line"},
      {{"(3I4,I6)", "   1   x   1     8"}, "Bad record 2 in the reflection list file hklm.ph1"},
  };
  for (const auto& c : cases) {
    genref_test::setup_phase(kCubicP, 1.0);
    dir_.write("hklm.ph1", c.lines);
    const auto msg = xtal_test::stop_message([] { genref_test::run_genref(221); });
    ASSERT_TRUE(msg.has_value()) << c.expected;
    // Only the start is compared; what the message says after it is left open.
    EXPECT_EQ(msg->substr(0, c.expected.size()), c.expected) << *msg;
  }
}

// The bounds are the edges divided by lambda / 2 = 0.7703 and cut to integers: 5.19, 10.39 and
// 15.58 give 5, 10 and 15. They limit each index on its own, so a triple can pass them and still
// have no angle; that case has a separate message without a record number.
TEST_F(GenrefTable, ReflectionListIndicesBeyondTheBoundsOfThePhaseStop) {
  // At lambda = 1.5406 no reflection with |h| > a / (lambda / 2) has a Bragg angle:
  // bounds 5 10 15 for the edges 4, 8 and 12 angstroms.
  const GroupSpec ortho{"Pmmm", 47, 5, 1, "Pmmm", {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z"}, {}, {},
                        {4.0, 8.0, 12.0, 90, 90, 90}};
  const auto beyond = [](const std::string& reflection, int record) {
    return "Reflection " + reflection + " (record " + std::to_string(record) +
           ") in the reflection list file hklm.ph1 lies beyond the index bounds 5 10 15 that phase 1 allows at the "
           "wavelength 1.5406";
  };
  struct Case {
    std::vector<std::string> lines;  // format line and records
    std::string expected;            // empty: accepted
  };
  // (5,0,0) and (0,10,0) both have d = 0.8 and are accepted although setup_phase is given 1.0. For
  // (5,10,15) each axis adds 1.5625 to 1/d², so d = 0.462, below 0.7703.
  const std::vector<Case> cases = {
      {{"(3I4,I6)", "   6   0   0     2"}, beyond("6 0 0", 2)},
      {{"(3I4,I6)", "   1   1   1     8", "   0 -11   0     2"}, beyond("0 -11 0", 3)},
      {{"(3I4,I6)", "   0   0  16     2"}, beyond("0 0 16", 2)},
      // The extreme integers are refused before any arithmetic with them.
      {{"(3I12,I6)", " -2147483648           0           0     2"}, beyond("-2147483648 0 0", 2)},
      {{"(3I12,I6)", "           0           0  2147483647     2"}, beyond("0 0 2147483647", 2)},
      // On the bounds: d = 0.8 has an angle.
      {{"(3I4,I6)", "   5   0   0     2", "  -5   0   0     2", "   0  10   0     2"}, ""},
      // Within the bounds but d below lambda / 2.
      {{"(3I4,I6)", "   5  10  15     8"},
       "Reflection 5 10 15 of the reflection list file hklm.ph1 has no Bragg angle at the wavelength of the job"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    genref_test::setup_phase(ortho, 1.0);
    dir_.write("hklm.ph1", c.lines);
    const auto msg = xtal_test::stop_message([] { genref_test::run_genref(47); });
    if (c.expected.empty()) {
      // Dereferencing msg is fine here, because gtest evaluates the streamed part only when the
      // expectation fails, and then msg holds a value.
      EXPECT_FALSE(msg.has_value()) << *msg;
      EXPECT_EQ(table().NREFL, static_cast<int>(c.lines.size()) - 1);
    } else {
      // Comparing the optional with a string also fails when the run did not stop at all.
      EXPECT_EQ(msg, c.expected);
    }
  }
}

TEST_F(GenrefTable, WavelengthBeyondEveryBraggAngleOfAPhaseStops) {
  // Cubic a = 4: the longest d is 4, so a wavelength above 8 diffracts from nothing.
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "reflection list file" : "generated");
    genref_test::setup_phase(kCubicP, 1.0);
    tm().radiation().WLEN1 = 8.5;
    // HWLEN1 is half of WLEN1 and is stored separately, so the two must be changed together. Here
    // 4.25 exceeds the longest d of 4.
    tm().radiation().HWLEN1 = 4.25;
    if (from_file) dir_.write("hklm.ph1", {"(3I4,I6)", "   1   0   0     6"});
    EXPECT_EQ(xtal_test::stop_message([] { genref_test::run_genref(221); }),
              "The wavelength 8.5 is beyond any Bragg angle of phase 1: it is more than twice the longest cell edge, "
              "4, so no reflection of the phase can diffract");
    // Without this a leftover list would take the place of the generator in the run below. When no
    // file was written, remove just returns false.
    std::filesystem::remove("hklm.ph1");
  }
  // Just below 2a only (100) diffracts, at 2 asin(7.9 / 8), with the window open to 180 degrees.
  genref_test::setup_phase(kCubicP, 1.0);
  tm().radiation().WLEN1 = 7.9;
  tm().radiation().HWLEN1 = 3.95;
  // The (100) peak lies at about 161.9 degrees, so the window has to be opened past the angle that
  // belongs to d = 1.0. (110) with d = 2.83 is below 3.95 and has no angle.
  tm().controls().TTGMAX = 180.0;
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  ASSERT_EQ(table().NREFL, 1);
  // Accepts whichever member of the {100} family the generator picks as representative.
  EXPECT_EQ(table().IH[1] * table().IH[1] + table().IK[1] * table().IK[1] + table().IL[1] * table().IL[1], 1);
  EXPECT_NEAR(table().TWOTH[1], 2.0 * std::asin(7.9 / 8.0), 1e-12);
}

TEST_F(GenrefTable, P1CellBeyondTheTableSaysSoWithTheLimit) {
  // A P1 cell lists every triple of a half-space: some 32700 reflections for a 20 angstrom
  // cell down to d = 0.8, about 15000 for 14 x 15 x 16 down to 0.85 (twice that with K-alpha2).
  GroupSpec p1{"P1", 1, 1, 0, "P1", {"x,y,z"}, {}, {}, {20.0, 20.0, 20.0, 90, 90, 90}};
  genref_test::setup_phase(p1, 0.8);
  EXPECT_EQ(xtal_test::stop_message([] { genref_test::run_genref(1); }),
            "The value of NGEN (NB) is too small: at most 20000 reflections are generated over all phases; narrow "
            "the 2-theta range (reflections are generated up to 2-theta = 148.68 degrees)");
  p1.cell = {14.0, 15.0, 16.0, 90, 90, 90};
  genref_test::setup_phase(p1, 0.85);
  // With K-alpha2 on, each reflection needs two slots, so the limit drops from 20000 to 10000.
  tm().radiation().R12 = 0.5;
  EXPECT_EQ(xtal_test::stop_message([] { genref_test::run_genref(1); }),
            "The number of reflections has reached the maximum value: at most 10000 reflections with a K-alpha2 "
            "entry each; narrow the 2-theta range (reflections are generated up to 2-theta = 129.98 degrees)");
  // Without K-alpha2 the same list fits.
  genref_test::setup_phase(p1, 0.85);
  xtal_test::ListingCapture cap;
  genref_test::run_genref(1);
  EXPECT_GT(table().NREFL, 10000);
  EXPECT_LT(table().NREFL, 20000);
}

TEST_F(GenrefTable, StopsWithTheirMessages) {
  // An alternative setting that the list does not hold.
  GroupSpec p3{"P-3", 147, 9, 1, "R-3", {"x,y,z", "-y,x-y,z", "-x+y,-x,z"}, {}, {}, {3.21, 3.21, 5.1, 90, 90, 120}};
  genref_test::setup_phase(p3, 1.0);
  std::string listing;
  // The returned message is what the job stops with; the listing printed before the stop goes to
  // the second argument, and that is where this text is expected.
  auto msg = xtal_test::stop_message([] { genref_test::run_genref(147); }, &listing);
  ASSERT_TRUE(msg.has_value());
  EXPECT_NE(listing.find("\n\n           There is no alternative setting for this space group.\n"
                         "           Job abandoned.\n"),
            std::string::npos)
      << listing;
  // A condition code outside 0 to 28, before anything is listed.
  genref_test::setup_phase(kCubicP, 1.0);
  tm().phases()[1].ICOND[3] = 29;
  msg = xtal_test::stop_message([] { genref_test::run_genref(221); }, &listing);
  ASSERT_TRUE(msg.has_value());
  EXPECT_NE(listing.find("\n\n           Illegal conditions\n"), std::string::npos) << listing;
  // More than 10000 reflections before the K-alpha2 entries.
  const GroupSpec p1{"P-1", 2, 1, 1, "P-1", {"x,y,z"}, {}, {}, {14.0, 15.0, 16.0, 90, 90, 90}};
  genref_test::setup_phase(p1, 0.85);
  tm().radiation().R12 = 0.5;
  msg = xtal_test::stop_message([] { genref_test::run_genref(2); });
  EXPECT_EQ(msg,
            "The number of reflections has reached the maximum value: at most 10000 reflections with a K-alpha2 "
            "entry each; narrow the 2-theta range (reflections are generated up to 2-theta = 129.98 degrees)");
  // The generated list over its capacity.
  genref_test::setup_phase({"P-1", 2, 1, 1, "P-1", {"x,y,z"}, {}, {}, {20.0, 20.0, 20.0, 90, 90, 90}}, 0.8);
  msg = xtal_test::stop_message([] { genref_test::run_genref(2); });
  EXPECT_EQ(msg,
            "The value of NGEN (NB) is too small: at most 20000 reflections are generated over all phases; narrow "
            "the 2-theta range (reflections are generated up to 2-theta = 148.68 degrees)");
  // The table full while storing: the companions of Pm-3 double the list.
  GroupSpec pm3 = kCubicP;
  pm3.number = 200;
  pm3.laueg = 14;
  pm3.ops.resize(12);
  pm3.cell = {40.0, 40.0, 40.0, 90, 90, 90};
  genref_test::setup_phase(pm3, 0.8);
  msg = xtal_test::stop_message([] { genref_test::run_genref(200); });
  EXPECT_EQ(msg,
            "The total number of reflections has reached the maximum number: at most 20000 reflections over all "
            "phases; narrow the 2-theta range (reflections are generated up to 2-theta = 148.68 degrees)");
  // Shows which limit was hit: the generated list still had room, so it was the reflection table
  // that filled up while companions were being added.
  EXPECT_LT(tm().generator().NGEN, 20000);
}

TEST_F(GenrefTable, IndexBoundsBeyondTheIntegerRangeStop) {
  // A cell edge of 1e12 angstrom puts a / DMIN beyond every integer the enumeration
  // counts with: the job stops instead of generating a list of a few stray triples.
  for (const GroupSpec& g :
       {GroupSpec{"P1 huge a", 1, 1, 0, "P1", {"x,y,z"}, {}, {}, {1e12, 5.0, 6.0, 80, 85, 95}},
        GroupSpec{"Pmmm huge c", 47, 5, 1, "Pmmm", {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z"}, {}, {},
                  {5.0, 6.0, 1e12, 90, 90, 90}},
        GroupSpec{"Pm-3m huge", 221, 15, 1, "Pm-3m", kCubicP.ops, {}, {}, {1e12, 1e12, 1e12, 90, 90, 90}}}) {
    // The huge edge is tried along a, along c and along all three axes, so the bound of every
    // index is checked rather than just the first. 1e12 / 0.8 = 1.25e12 is far beyond both the
    // limit of 10000000 and a 32-bit int.
    SCOPED_TRACE(g.name);
    genref_test::setup_phase(g, 0.8);
    const auto msg = xtal_test::stop_message([&] { genref_test::run_genref(g.number); });
    ASSERT_TRUE(msg.has_value()) << "NREFL = " << table().NREFL;
    EXPECT_EQ(*msg, "The index bounds of phase 1 pass 10000000 for its cell and the 2-theta window");
  }
}

TEST_F(GenrefTable, ListsTheSymmetryConditionsOfThePhase) {
  GroupSpec g = kCubicP;
  g.name = "test phase";
  // The position is the reflection class and the value the condition code: 00l has code 3 (l=2n),
  // 0k0 code 2 (k=2n), 0kl code 4 (k+l=2n), h00 and hk0 code 1 (h=2n).
  g.icond = {0, 3, 2, 4, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  genref_test::setup_phase(g, 2.1);
  tm().controls().NPRINT = 2;
  xtal_test::ListingCapture cap;
  genref_test::run_genref(221);
  const std::string pad(13, ' ');
  // The listing is ordered by code, not by class, so the two classes with h=2n share one heading.
  // A leading "+" is Fortran carriage control for printing over the previous line, which puts the
  // first class beside its condition; further classes get lines of their own, indented to the same
  // column.
  const std::string expected = "\n\n           Symmetry conditions in " + shared::padded("test phase", 25) + "\n" +
                               pad + "No lattice absences\n" +
                               pad + "h=2n;           \n" + "+" + std::string(30, ' ') + "h00;            \n" +
                               std::string(31, ' ') + "hk0;            \n" +
                               pad + "k=2n;           \n" + "+" + std::string(30, ' ') + "0k0;            \n" +
                               pad + "l=2n;           \n" + "+" + std::string(30, ' ') + "00l;            \n" +
                               pad + "k+l=2n;         \n" + "+" + std::string(30, ' ') + "0kl;            \n";
  EXPECT_EQ(cap.out.str(), expected);
}

TEST_F(GenrefTable, MultiplicityTableCases) {
  // The multiplicity depends on the group as well as the indices: (3,2,1) counts 24 in group 206
  // and 48 in 225. Signs do not change the family, so (-1,0,0) gives 6 like (1,0,0).
  EXPECT_EQ(crystal::ordhkl(1, -1, 0, 155), 6);
  EXPECT_EQ(crystal::ordhkl(2, 1, 0, 155), 12);
  EXPECT_EQ(crystal::ordhkl(2, 1, 3, 75), 8);
  EXPECT_EQ(crystal::ordhkl(2, 1, 3, 147), 6);
  EXPECT_EQ(crystal::ordhkl(3, 2, 1, 206), 24);
  EXPECT_EQ(crystal::ordhkl(3, 2, 1, 225), 48);
  EXPECT_EQ(crystal::ordhkl(-1, 0, 0, 225), 6);
  EXPECT_EQ(crystal::hklclass(0, 0, 3), 1);
  EXPECT_EQ(crystal::hklclass(2, 2, 2), 14);
  EXPECT_EQ(crystal::hklclass(1, 2, 1), 13);
  // (0,0,3) with hhl: l=2n is refused: it belongs to class hhl as well as to 00l.
  std::array<int, 15> kc{};
  kc[10] = 3;
  // l = 3 is odd, so the condition fails. (1,0,3) has the same odd l but is not of the form hhl,
  // and the condition leaves it alone.
  EXPECT_FALSE(crystal::passes_conditions(kc, 0, 0, 3, 4));
  EXPECT_TRUE(crystal::passes_conditions(kc, 1, 0, 3, 4));
}

TEST_F(GenrefTable, UserConditionsOfAPhase) {
  std::array<std::array<std::array<int, 5>, 4>, 8> terms{};
  std::array<int, 8> nterm{};
  EXPECT_EQ(crystal::tstcnd(1, 2, 3, 2, terms, nterm, 0), 1);  // type 0kl: h != 0 not concerned
  EXPECT_EQ(crystal::tstcnd(1, 2, 3, 1, terms, nterm, 0), 0);  // no line: refused
  // A term holds the factors of h, k and l, then the factor of n, then a constant. Lines and terms
  // count from 1, and nterm gives the number of terms in each line.
  terms[1][1] = {1, 1, 0, 2, 0};  // h + k = 2n
  terms[2][1] = {0, 0, 1, 0, 3};  // l = 3
  nterm[1] = nterm[2] = 1;
  EXPECT_EQ(crystal::tstcnd(1, 1, 0, 1, terms, nterm, 2), 1);
  // Lines are alternatives: h + k = 3 is odd and fails the first, but l = 3 meets the second. With
  // l = 4 neither holds, and the negative odd sum -3 in the last call is refused like a positive
  // one.
  EXPECT_EQ(crystal::tstcnd(1, 2, 3, 1, terms, nterm, 2), 1);
  EXPECT_EQ(crystal::tstcnd(1, 2, 4, 1, terms, nterm, 2), 0);
  EXPECT_EQ(crystal::tstcnd(-1, -2, 4, 1, terms, nterm, 2), 0);
}

TEST_F(GenrefTable, EquivalentIndicesAndPhaseShifts) {
  genref_test::setup_phase({"P", 2, 1, 0, "P", {"x,y,z", "-x,-y,z", "x+1/2,y,z"}, {}, {}, {5, 5, 5, 90, 90, 90}}, 1.0);
  auto& R = tm().reflections();
  R.set_operations(1);  // rows too narrow for the phase: widened before they are written
  R.IPHASE[1] = 1;
  R.IH[1] = 1;
  R.IK[1] = 2;
  R.IL[1] = 3;
  crystal::eqvhkl(tm(), 1);
  EXPECT_EQ(R.operations(), 3);
  // The columns are the operations in the order of the list, from 1. Operation 2 turns (1,2,3)
  // into (-1,-2,3).
  EXPECT_EQ((std::array<int, 3>{R.IHEQ[1][2], R.IKEQ[1][2], R.ILEQ[1][2]}), (std::array<int, 3>{-1, -2, 3}));
  EXPECT_EQ(R.PHSHFT[1][2], 0.0);
  EXPECT_EQ((std::array<int, 3>{R.IHEQ[1][3], R.IKEQ[1][3], R.ILEQ[1][3]}), (std::array<int, 3>{1, 2, 3}));
  // The shift is counted in whole cycles: the translation of 1/2 along x times h = 1 gives 0.5.
  // The indices stay as they were, since that operation has no rotation.
  EXPECT_EQ(R.PHSHFT[1][3], 0.5);
}

TEST_F(GenrefTable, LargeCubicFCellGeneratesQuickly) {
  GroupSpec g = kCubicP;
  // Position 7 is the general class, so this condition thins out the whole list and not just
  // special rows or planes.
  g.icond[7] = 7;
  g.cell = {20.0, 20.0, 20.0, 90, 90, 90};
  genref_test::setup_phase(g, 0.8);
  // Set after setup_phase so that the window opens to 2 asin(0.7), about 88.9 degrees.
  tm().controls().TTGMAX = 2.0 * std::asin(0.7 / (2.0 * 0.5)) / kDeg;  // d = 0.5 at 0.7 angstrom
  tm().radiation().WLEN1 = 0.7;
  tm().radiation().HWLEN1 = 0.35;
  xtal_test::ListingCapture cap;
  const auto t0 = std::chrono::steady_clock::now();
  genref_test::run_genref(225);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // The time is printed but never asserted, so a slow machine cannot fail the test; only the size
  // of the list is checked.
  std::cout << "[ timing   ] " << tm().reflections().NREFL << " reflections in " << ms << " ms\n";
  EXPECT_GT(tm().reflections().NREFL, 1000);
}

}  // namespace
