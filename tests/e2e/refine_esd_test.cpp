// The standard deviations of the forsterite Rietveld refinement (forsterite_rietveld.ins
// against the noisy Cu K-alpha pattern) checked by two other methods: numpy's
// (J^T W J)^-1 chi2 / (N - P) with J by finite differences of VORNIK's calculated
// pattern (tools/forsterite_esds.py, fixture forsterite_xray.esd), and, for the profile
// widths U, V, W which those differences cannot resolve, the rise of the objective when
// one of them is held one e.s.d. away from the solution and the rest refined again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "final_table.hpp"
#include "folders.hpp"
#include "listing_text.hpp"
#include "vornik_run.hpp"

namespace {

using e2e::kRefineDir;

e2e::Job refine(const std::string& ins) {
  setenv("VORNIK", (std::string(VORNIK_SOURCE_DIR) + "/data").c_str(), 1);
  return e2e::run_vornik_args("'" + ins + "' '" + kRefineDir + "forsterite_xray.int'");
}

// The objective of the final parameters: "OF =" of the final table's heading.
using e2e::final_objective;

TEST(RietveldEsds, AgreeWithTheCovarianceOfAFiniteDifferenceJacobian) {
  const auto job = refine(kRefineDir + "forsterite_rietveld.ins");
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const auto rows = e2e::final_table(job.out);
  std::ifstream in(kRefineDir + "forsterite_xray.esd");
  ASSERT_TRUE(in);
  std::string line;
  std::map<int, double> numpy;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int i = 0;
    double s = 0.0;
    ASSERT_TRUE(f >> i >> s) << line;
    numpy[i] = s;
  }
  int refined = 0;
  for (const auto& [i, row] : rows)
    if (row.second >= 0.0) {
      ++refined;
      EXPECT_TRUE(numpy.count(i)) << i;
    }
  EXPECT_EQ(refined, static_cast<int>(numpy.size()));
  // The differences of a pattern written to six digits give the e.s.d.s to a few 1e-3,
  // to 1e-2 for the parameters correlated with the widths (b1, b2, the scale, B of Mg2
  // and Si), hence the margin of 2e-2; U, V, W (22 to 24) are left to the next test.
  for (const auto& [i, s] : numpy) {
    if (i >= 22 && i <= 24) continue;
    SCOPED_TRACE(i);
    ASSERT_TRUE(rows.count(i));
    EXPECT_NEAR(rows.at(i).second, s, 2e-2 * s);
  }
}

// Holding U, V or W at its refined value plus or minus its e.s.d. s and refining the rest
// again raises the objective by (1 + 1) (s / s_true)^2 chi2/(N - P) over the two sides
// (the linear term cancels): with the right s the mean rise is chi2/(N - P). The fit
// stops within a fraction of an e.s.d. of the minimum of these nearly collinear widths,
// and the valley is not quite quadratic (the ratios come out 1.17, 1.61 and 0.78), so
// the ratio is held to 0.4 to 2.5: a factor of 2 in the e.s.d.s gives 4 or 1/4.
TEST(RietveldEsds, WidthEsdsMatchTheRiseOfTheObjective) {
  const std::string ins = kRefineDir + "forsterite_rietveld.ins";
  const auto job = refine(ins);
  ASSERT_EQ(job.status, 0) << job.out.substr(job.out.size() > 3000 ? job.out.size() - 3000 : 0);
  const auto rows = e2e::final_table(job.out);
  const double of = final_objective(job.out);
  ASSERT_GT(of, 0.0);
  int refined = 0;
  for (const auto& [i, row] : rows)
    if (row.second >= 0.0) ++refined;
  const double rchi2 = of / (4751 - refined);

  std::ifstream in(ins);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string fwhm = "FWHM   0.0050 -0.0020 0.0040  0.0  1110";
  const auto at = text.find(fwhm);
  ASSERT_NE(at, std::string::npos);
  const std::string path = ::testing::TempDir() + "vornik_esd_" + std::to_string(::getpid()) + ".ins";
  const char* codes[] = {"0110", "1010", "1100"};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(22 + m);
    ASSERT_TRUE(rows.count(22 + m));
    const auto [a, s] = rows.at(22 + m);
    ASSERT_GT(s, 0.0);
    double rise = 0.0;
    for (const double side : {1.0, -1.0}) {
      double v[3] = {rows.at(22).first, rows.at(23).first, rows.at(24).first};
      v[m] = a + side * s;
      char held[96];
      std::snprintf(held, sizeof held, "FWHM   %.9f %.9f %.9f  0.0  %s", v[0], v[1], v[2], codes[m]);
      std::string t = text;
      t.replace(at, fwhm.size(), held);
      std::ofstream(path) << t;
      const auto side_job = refine(path);
      ASSERT_EQ(side_job.status, 0) << side_job.out.substr(side_job.out.size() > 3000 ? side_job.out.size() - 3000 : 0);
      rise += 0.5 * (final_objective(side_job.out) - of);
    }
    EXPECT_GT(rise / rchi2, 0.4) << rise << " " << rchi2;
    EXPECT_LT(rise / rchi2, 2.5) << rise << " " << rchi2;
  }
  std::remove(path.c_str());
}

}  // namespace
