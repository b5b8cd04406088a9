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

namespace {

void set_phase_count(const pattern::Model& m, int n) { m.controls().NPHASE = n; }

TEST(Model, IsTheInstalledJobsTablesAtEveryLayer) {
  const output::Model m = output::Model::current();
  EXPECT_EQ(m, output::Model::current());
  set_phase_count(m, 3);  // a higher layer's model passed down
  EXPECT_EQ(shared::controls().NPHASE, 3);
  m.params().A[12] = 2.5;
  EXPECT_EQ(shared::params().A[12], 2.5);
  EXPECT_EQ(&m.tables(), &refine::tables());
  EXPECT_EQ(&m.drawing_occupancy(), &output::drawing_occupancy());
  EXPECT_EQ(&m.metric(), &crystal::metric());
  EXPECT_GE(m.site_symmetry().IEQFLG.size(), 4u);  // phases 1..3, slot 0 unused
}

TEST(Model, ColumnsAndDeviationsAreHeldAsTheirTables) {
  const output::Model m = output::Model::current();
  shared::reflections().hold(40);
  EXPECT_GE(m.reflcols().TTLIM.size(), 41u);
  m.params().A[30] = 1.0;
  EXPECT_GE(m.sigma_for_params().size(), 31u);
  EXPECT_EQ(m.sigma_for_params()[30], 0.0);
}

TEST(Model, ANewJobIsNewTables) {
  const output::Model outer = output::Model::current();
  outer.controls().NPHASE = 2;
  {
    control::Job inner_job;
    const output::Model inner = output::Model::current();
    EXPECT_FALSE(inner == outer);
    EXPECT_EQ(inner.controls().NPHASE, 0);
  }
  EXPECT_EQ(output::Model::current(), outer);
  EXPECT_EQ(outer.controls().NPHASE, 2);
}

}  // namespace
