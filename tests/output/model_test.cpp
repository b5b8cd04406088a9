// A model is a view of one job's tables: what a routine writes through it is what every
// other path to that job reads, each layer's view passes down as it is, and the columns
// kept as long as the reflection table grow with it.
#include "output/model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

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

// A read-only view hands out every table read-only, at every layer, and writes the
// listing all the same; a writable view is made only from a writable one.
template <class V, class T>
constexpr bool reads_only = std::is_same_v<V, const T&>;
using ReadOnly = const control::Model&;
static_assert(reads_only<decltype(std::declval<ReadOnly>().controls()), shared::Controls>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().reflections()), shared::Reflections>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().sigma_for_params()), shared::SigmaVector>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().ins()), fortio::RecordFile>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().shared_tables()), shared::SharedTables>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().message_state()), numlib::MessageState>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().metric()), crystal::Metric>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().reflcols()), pattern::ReflColumns>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().plot_text()), std::optional<fortio::FileText>>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().tables()), refine::RefineTables>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().drawing_occupancy()), output::DrawingOccupancy>);
static_assert(reads_only<decltype(std::declval<ReadOnly>().drivers()), control::Drivers>);
static_assert(std::is_same_v<decltype(std::declval<ReadOnly>().listing()), std::ostream&>);
static_assert(std::is_same_v<decltype(std::declval<control::Model&>().reflections()), shared::Reflections&>);
static_assert(std::is_constructible_v<refine::Model, control::Model&>);
static_assert(!std::is_constructible_v<refine::Model, const control::Model&>);
static_assert(!std::is_constructible_v<shared::Model, const shared::Model&>);
static_assert(!std::is_constructible_v<pattern::Model, const pattern::Model&&>);
static_assert(!std::is_constructible_v<numlib::Model, const shared::Model&, numlib::NumlibTables&>);
static_assert(!std::is_constructible_v<crystal::Model, const numlib::Model&, crystal::CrystalTables&>);
static_assert(!std::is_constructible_v<pattern::Model, const crystal::Model&, pattern::PatternTables&>);
static_assert(!std::is_constructible_v<refine::Model, const pattern::Model&, refine::RefinementTables&>);
static_assert(!std::is_constructible_v<output::Model, const refine::Model&, output::OutputTables&>);
static_assert(!std::is_constructible_v<control::Model, const output::Model&, control::ControlTables&>);

void set_phase_count(pattern::Model& m, int n) { m.controls().NPHASE = n; }

TEST(Model, IsTheJobsTablesAtEveryLayer) {
  output::Model m = tm();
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
  output::Model m = tm();
  tm().reflections().hold(40);
  EXPECT_GE(m.reflcols().TTLIM.size(), 41u);
  m.params().A[30] = 1.0;
  // No cycle has filled the deviations: a slot reads zero, and reading does not grow them.
  const shared::SigmaVector& sigma = m.sigma_for_params();
  EXPECT_EQ(sigma[30], 0.0);
  EXPECT_LT(sigma.size(), 31u);
}

TEST(Model, ANewJobIsNewTables) {
  output::Model outer = tm();
  outer.controls().NPHASE = 2;
  {
    control::Job inner_job;
    const output::Model inner = inner_job.model();
    EXPECT_FALSE(inner == outer);
    EXPECT_EQ(inner.controls().NPHASE, 0);
  }
  EXPECT_TRUE(outer == tm());
  EXPECT_EQ(outer.controls().NPHASE, 2);
}

}  // namespace
