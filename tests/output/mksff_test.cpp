// The structure-factor list: its layout, the relative peak heights (the highest peak,
// not the largest intensity, prints 100.0), the maximum search of an asymmetric
// profile, and the round trip through the structure-factor reader of a later run.
#include "output/mksff.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "output/model.hpp"
#include "pattern/integ.hpp"
#include "pattern/model.hpp"
#include "pattern/memfile.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/platform.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"
#include "tests/support/read_file.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

namespace fs = std::filesystem;
using shared::ix;

// A normalised Gaussian of standard deviation FWHMSP(k) (radians) centred at the
// peak position of the split profiles, TWOTH - PSHIFT1; for NPRFN 0 its centre lies
// PSHIFT1 above TWOTH - PSHIFT0, as an asymmetric profile's maximum would.
double gaussian(const pattern::Model&, double x, int k, const std::vector<double>&, pattern::ProfileDerivatives&) {
  const auto& R = tm().reflections();
  const auto& C = tm().reflcols();
  const double s = C.FWHMSP[ix(k)];
  const double centre = tm().controls().NPRFN == 0 ? R.TWOTH[ix(k)] - C.PSHIFT0[ix(k)] + C.PSHIFT1[ix(k)]
                                                      : R.TWOTH[ix(k)] - C.PSHIFT1[ix(k)];
  return std::exp(-0.5 * std::pow((x - centre) / s, 2)) / (s * std::sqrt(2.0 * shared::kPi));
}

struct SffRow {
  int phase, h, k, l;
  double tt_deg, d, sigma_deg, yinc, mult, xlp, pof, iobs;
  int ka1 = 0;
};

class MksffTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  fs::path dir;
  pattern::ProfileFunction saved = nullptr;

  void SetUp() override {
    tm().set_listing(&out);
    dir = fs::temp_directory_path() / ("vornik_mksff_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string sff = (dir / "x.sff").string();
    std::vector<std::string> args(12);
    args[0] = "job.ins";
    args[9] = sff;   // read back by a later run
    args[10] = sff;  // written
    tm().set_command_line(args);
    saved = tm().profile_function();
    tm().profile_function() = gaussian;
    tm().controls().NPRFN = 1;
    tm().param_index().KPHBEG[1] = 21;
    tm().params().A[21] = 0.002;  // scale of phase 1
    auto& J = tm().job_arrays();
    J.NSTEP = 200;
    for (int i = 1; i <= J.NSTEP; ++i) J.XOBS[ix(i)] = shared::rad(10.0 + 0.5 * i);
  }
  void TearDown() override {
    tm().profile_function() = saved;
    tm().set_listing(nullptr);
    tm().set_command_line({});
    fs::remove_all(dir);
  }

  static void table(const std::vector<SffRow>& rows) {
    auto& R = tm().reflections();
    auto& C = tm().reflcols();
    R.NREFL = static_cast<int>(rows.size());
    for (int k = 1; k <= R.NREFL; ++k) {
      const SffRow& r = rows[ix(k - 1)];
      const auto uk = ix(k);
      R.IORDER[uk] = k;
      R.IPHASE[uk] = r.phase;
      R.IH[uk] = r.h;
      R.IK[uk] = r.k;
      R.IL[uk] = r.l;
      R.TWOTH[uk] = shared::rad(r.tt_deg);
      R.DSPAC[uk] = r.d;
      R.MULT[uk] = r.mult;
      R.XLP[uk] = r.xlp;
      R.KA1REF[uk] = r.ka1;
      C.FWHMSP[uk] = shared::rad(r.sigma_deg);
      C.YINC[uk] = r.yinc;
      C.POF[uk] = r.pof;
      C.IOBS[uk] = r.iobs;
    }
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

const std::vector<SffRow> kRows = {
    {1, 1, 0, 0, 20.0, 4.43, 0.05, 1000.0, 6, 30.0, 1.0, 990.0},
    {1, 1, 1, 0, 30.0, 2.98, 0.20, 3000.0, 12, 12.5, 0.9, 3100.0},  // larger intensity, lower peak
    {1, 1, 1, 0, 30.1, 2.98, 0.20, 1500.0, 6, 12.5, 0.9, 0.0, 2},   // its K-alpha2 copy
    {2, 1, 1, 1, 35.0, 2.56, 0.05, 5000.0, 8, 9.0, 1.0, 0.0},       // another phase
    {1, 1, 1, 1, 40.0, 2.25, 0.05, 12.345678, 8, 7.25, 1.1, 11.0},
};

TEST_F(MksffTest, LayoutAndRelativePeakHeights) {
  table(kRows);
  const auto& J = tm().job_arrays();
  output::mksff(tm(), tm().params().A, J.XOBS, J.NSTEP);
  const auto l = lines(test_support::read_file(dir / "x.sff"));
  ASSERT_EQ(l.size(), 4u);  // the heading and phase 1's three K-alpha1 reflections
  EXPECT_EQ(l[0], output::kSffHeading);
  EXPECT_EQ(l[0].size(), 108u);
  EXPECT_EQ(l[0].substr(3, 1), "h");
  EXPECT_EQ(l[0].substr(22, 4), "FWHM");
  EXPECT_EQ(l[0].substr(64, 7), "2-theta");
  EXPECT_EQ(l[0].substr(97, 4), "I/I1");
  // (1,0,0): height 1000/(0.05 deg sqrt(2 pi)) is the highest; (1,1,0) has 3 times the
  // intensity but 4 times the width: 75.0.
  EXPECT_EQ(l[1].substr(90, 11), "      100.0");
  EXPECT_EQ(l[2].substr(90, 11), "       75.0");
  EXPECT_EQ(l[1].substr(0, 12), "   1   0   0");
  EXPECT_EQ(l[1].substr(12, 15), "         0.0500");  // FWHM column in degrees
  EXPECT_EQ(l[1].substr(57, 14), "        20.000");
  EXPECT_EQ(l[3].substr(42, 15), "         2.2500");
  // Columns 28 to 42 hold |Fo|^2 = YINC / (s MULT XLP POF), to eight digits.
  EXPECT_EQ(l[1].substr(27, 15), "  2777.7778    ");
}

TEST_F(MksffTest, ListReadBackAsStructureFactorFileGivesTheSameFo2) {
  table(kRows);
  const auto& J = tm().job_arrays();
  output::mksff(tm(), tm().params().A, J.XOBS, J.NSTEP);
  pattern::rdsff(tm());
  const auto& F = tm().read_reflections();
  ASSERT_EQ(F.NRDREF, 3);
  const int entries[] = {1, 2, 5};
  for (int j = 1; j <= 3; ++j) {
    const SffRow& r = kRows[ix(entries[j - 1] - 1)];
    EXPECT_EQ(F.IHRD[ix(j)], r.h);
    EXPECT_EQ(F.IKRD[ix(j)], r.k);
    EXPECT_EQ(F.ILRD[ix(j)], r.l);
    const double fo2 = r.yinc / (0.002 * r.mult * r.xlp * r.pof);
    EXPECT_NEAR(F.FCR0[ix(j)], fo2, 5e-8 * fo2) << j;  // eight significant digits
  }
}

TEST_F(MksffTest, AsymmetricProfileHeightIsItsMaximum) {
  // NPRFN 0: the maximum lies 0.3 degree above the shifted position and is found there.
  tm().controls().NPRFN = 0;
  table({{1, 1, 0, 0, 20.0, 4.43, 0.1, 500.0, 6, 30.0, 1.0, 0.0}});
  tm().reflcols().PSHIFT0[1] = shared::rad(0.02);
  tm().reflcols().PSHIFT1[1] = shared::rad(0.3);
  const auto& J = tm().job_arrays();
  pattern::set_factor_table(tm(), J.XOBS, J.NSTEP);
  const auto H = output::peak_heights(tm(), tm().params().A);
  const double top = 500.0 / (shared::rad(0.1) * std::sqrt(2.0 * shared::kPi));
  EXPECT_NEAR(H[1], top, 1e-4 * top);
}

TEST_F(MksffTest, NoQualifyingReflectionWritesOnlyTheHeading) {
  table({{2, 1, 0, 0, 20.0, 4.43, 0.05, 1000.0, 6, 30.0, 1.0, 990.0}});
  const auto& J = tm().job_arrays();
  output::mksff(tm(), tm().params().A, J.XOBS, J.NSTEP);
  EXPECT_EQ(test_support::read_file(dir / "x.sff"), std::string(output::kSffHeading) + "\n");
}

}  // namespace
