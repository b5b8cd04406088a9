// A model is a view of one job's tables: what a routine writes through it is what every
// other path to that job reads, each layer's view passes down as it is, and the columns
// kept as long as the reflection table grow with it.
#include "output/model.hpp"

#include <gtest/gtest.h>

#include "control/job.hpp"
#include "crystal/sitsym.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/job_arrays.hpp"
#include "shared/params.hpp"
#include "crystal/metric.hpp"
#include "refine/tables.hpp"
#include "shared/reflections.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

void set_phase_count(const pattern::Model& m, int n) { m.controls().NPHASE = n; }

TEST(Model, IsTheJobsTablesAtEveryLayer) {
  const output::Model m = tm();
  EXPECT_TRUE(m == tm());
  set_phase_count(m, 3);  // a higher layer's model passed down
  EXPECT_EQ(tm().controls().NPHASE, 3);
  m.params().A[12] = 2.5;
  EXPECT_EQ(tm().params().A[12], 2.5);
  EXPECT_EQ(&m.tables(), &tm().tables());
  EXPECT_EQ(&m.drawing_occupancy(), &tm().drawing_occupancy());
  EXPECT_EQ(&m.metric(), &tm().metric());
  EXPECT_EQ(&m.site_symmetry(), &tm().site_symmetry());
}

TEST(Model, ColumnsAreHeldAsTheirTablesAndDeviationsReadZeroUntilFilled) {
  const output::Model m = tm();
  tm().reflections().hold(40);
  EXPECT_GE(m.reflcols().TTLIM.size(), 41u);
  m.params().A[30] = 1.0;
  // No cycle has filled the deviations: a slot reads zero, and reading does not grow them.
  const shared::SigmaVector& sigma = m.sigma_for_params();
  EXPECT_EQ(sigma[30], 0.0);
  EXPECT_LT(sigma.size(), 31u);
}

TEST(Model, ANewJobIsNewTables) {
  const output::Model outer = tm();
  outer.controls().NPHASE = 2;
  {
    const control::Job inner_job;
    const output::Model inner = inner_job.model();
    EXPECT_FALSE(inner == outer);
    EXPECT_EQ(inner.controls().NPHASE, 0);
  }
  EXPECT_TRUE(outer == tm());
  EXPECT_EQ(outer.controls().NPHASE, 2);
}

}  // namespace
