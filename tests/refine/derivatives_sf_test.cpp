// The derivatives of |F|**2 by the site parameters against cctbx's structure-factor
// gradients (tools/sf_gradients.py): a P 21 21 21 structure with anomalous scatterers,
// whose one entry per reflection stands for both Friedel mates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pattern/reflcols.hpp"
#include "pattern/model.hpp"
#include "pattern/update.hpp"
#include "refine/model.hpp"
#include "refine/strfac.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/refine/refine_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using shared::ix;

// Builds a three-site phase, refreshes the pattern tables once, then walks the reference numbers
// record by record: each h k l is looked up in the reflection list, its tabulated FSFF is compared
// with the record's mean, and the output of strfac with the gradients that follow.
TEST(StructureFactorGradients, AgreeWithCctbx) {
  fd_test::JobSpec js;
  js.NPRFN = 1;
  js.ttlo = 10.0;
  js.tthi = 80.0;
  // Constant scattering factors, as the fixture's species.
  js.species = {{0.0, 0.0, 20.0, 0.0}, {0.0, 0.0, 8.0, 0.6}};
  fd_test::PhaseSpec ph;
  ph.laueg = 5;
  ph.ops = {"x,y,z", "-x+1/2,-y,z+1/2", "-x,y+1/2,-z+1/2", "x+1/2,-y+1/2,-z"};
  ph.cell = {5.1, 6.3, 7.2, 90, 90, 90};
  ph.sites = {{1, 1.0, {0.11, 0.23, 0.37}, 1, {0.8}}, {2, 0.9, {0.31, 0.12, 0.07}, 1, {1.2}},
              {2, 0.7, {0.42, 0.36, 0.21}, 1, {0.5}}};
  ph.prof = {0, 1e-6, 0, 1e-6, 0, 1.0, 0, 0, 0, 0.5, 0, 0.5, 0, 0, 0};
  js.phases = {ph};
  fd_test::Harness h(js);
  std::vector<int> site_params;
  for (std::size_t s = 0; s < 3; ++s)
    for (int i = 0; i < 5; ++i) site_params.push_back(h.site(s) + i);
  h.codes(site_params);
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);

  const auto v = refine_test::numbers("sf_gradients.txt");
  refine_test::Cursor in{v};
  auto& R = tm().reflections();
  std::vector<double> dfsq(A.size(), 0.0);
  int compared = 0;
  // A record is 19 numbers: h, k, l, the mean, then five gradients for each of the three sites in
  // site order, so the reads below must keep this order.
  while (in.at < v.size()) {
    const int hh = static_cast<int>(in.next()), kk = static_cast<int>(in.next()), ll = static_cast<int>(in.next());
    SCOPED_TRACE(std::to_string(hh) + " " + std::to_string(kk) + " " + std::to_string(ll));
    const double mean = in.next();
    int k = 0;
    // The list counts from 1, which leaves k = 0 free to mean not found; the first match ends the
    // search, and entries with a nonzero KA1REF are passed over.
    for (int j = 1; j <= R.NREFL && k == 0; ++j)
      if (R.IH[ix(j)] == hh && R.IK[ix(j)] == kk && R.IL[ix(j)] == ll && R.KA1REF[ix(j)] == 0) k = j;
    ASSERT_GT(k, 0);
    EXPECT_NEAR(tm().reflcols().FSFF[ix(k)], mean, 1e-10 * mean);
    refine::strfac(tm(), k, A, dfsq);
    for (std::size_t s = 0; s < 3; ++s)
      for (int i = 0; i < 5; ++i) {
        const double expected = in.next();
        // A gradient near zero is judged against the mean: with a mean of 400 and an expected 0
        // the tolerance is 4e-7, where a purely relative one would be zero.
        EXPECT_NEAR(dfsq[ix(h.site(s) + i)], expected, 1e-9 * std::max(std::fabs(expected), mean))
            << "site " << s + 1 << " parameter " << i;
      }
    ++compared;
  }
  // Without this count an empty reference file would skip the loop and pass.
  EXPECT_EQ(compared, 10);
}

}  // namespace
