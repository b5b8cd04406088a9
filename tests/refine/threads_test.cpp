// Results that do not depend on the number of threads: the calculated pattern, the
// per-reflection derivative tables, the point derivatives taken in chunks with walks of
// their own, and the normal matrix, each compared bit for bit between 1, 2, 3 and 8
// threads and with the one-thread, point-after-point way of forming them; and the
// profile sums of the reliability-factor pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/asym.hpp"
#include "pattern/integ.hpp"
#include "pattern/update.hpp"
#include "pattern/model.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/sfint.hpp"
#include "pattern/walk.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/cholesky.hpp"
#include "refine/derivatives.hpp"
#include "refine/model.hpp"
#include "refine/normal_matrix.hpp"
#include "shared/pattern_data.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/thread_count.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using namespace fd_test;
using shared::ix;
using test_support::Threads;

constexpr int kThreadCounts[] = {1, 2, 3, 8};

// Two P 21 21 21 sites in a large cell, Cu K-alpha1+2, split pseudo-Voigt over 10 to
// 120 degrees (5501 points, over 2000 reflection entries): enough points and
// reflections for every loop to be split.
JobSpec structure_job() {
  PhaseSpec ph = p212121();
  ph.cell = {9.1, 10.3, 11.2, 90, 90, 90};
  ph.hmax = 12;
  const double r2 = kDeg * kDeg;
  ph.prof = {0, 0.03 * r2, -0.01 * r2, 0.02 * r2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1, 0.004 * r2, 0.001 * r2};
  JobSpec js;
  js.NPRFN = 1;
  js.ka2 = true;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  js.phases = {ph};
  js.ttlo = 10.0;
  js.tthi = 120.0;
  return js;
}

// The refined parameters: scale, widths, cell, every site parameter.
void refine_everything(Harness& h) {
  std::vector<int> refined{Harness::par(1, 0), Harness::par(1, 1), Harness::par(1, 3)};
  for (int m = 1; m <= 3; ++m) refined.push_back(Harness::par(1, tm().param_index().KCELL[ix(m)]));
  const auto& st = tm().sites();
  for (int s = 1; s <= st.NSITE[1]; ++s)
    for (int i = 0; i < st.NPSITE[1][ix(s)]; ++i) refined.push_back(h.site(ix(s - 1)) + i);
  h.codes(refined);
  // The tables of the start values, then every flag set as a cycle's first pass sets them.
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  all_flags(true);
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
}

// The pattern at points 1..n, one point after another with one walk: the reference
// every pass on the threads must give bit for bit.
std::vector<double> pattern_point_by_point(const std::vector<double>& X, int n, const std::vector<double>& A) {
  std::vector<double> y(ix(n) + 1, 0.0);
  pattern::ReflectionWalk walk;
  for (int i = 1; i <= n; ++i) y[ix(i)] = pattern::ycalpt(tm(), X, i, A, walk);
  return y;
}

// The derivative rows of points 1..n with one walk.
std::vector<std::vector<double>> rows_point_by_point(const std::vector<double>& X, int n, const std::vector<double>& A,
                                                     int nvar, const refine::CycleDerivatives& D) {
  std::vector<std::vector<double>> J(ix(n) + 1, std::vector<double>(ix(nvar) + 1, 0.0));
  pattern::ReflectionWalk walk;
  for (int i = 1; i <= n; ++i) refine::ycalder(tm(), i, A, X, J[ix(i)], D, 1, walk);
  return J;
}

// The rows again with the points in `threads` chunks, each from its middle with a walk
// of its own, each the same bits as the reference J.
void expect_rows_in_chunks(const std::vector<double>& X, int n, const std::vector<double>& A, int nvar,
                           const refine::CycleDerivatives& D, int threads,
                           const std::vector<std::vector<double>>& J) {
  std::vector<double> deriv(ix(nvar) + 1, 0.0);
  for (int c = 0; c < threads; ++c) {
    pattern::ReflectionWalk w;
    for (int i = 1 + n * c / threads; i <= n * (c + 1) / threads; ++i) {
      refine::ycalder(tm(), i, A, X, deriv, D, 1, w);
      ASSERT_EQ(deriv, J[ix(i)]) << i;
    }
  }
}

TEST(ThreadCount, PatternDerivativeTablesAndPointDerivativesAreTheSameBits) {
  Harness h(structure_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto& A = tm().params().A;
  const int n = h.job().NSTEP;
  const auto& X = h.job().X;
  ASSERT_GT(tm().reflections().NREFL, 2048);
  const int nvar = tm().params().NVAR;

  // One thread, point after point with one walk: the reference.
  const auto y1 = pattern_point_by_point(X, n, A);
  refine::CycleDerivatives D1;
  {
    Threads t(1);
    refine::sfderv(tm(), A, D1);
  }
  const auto J1 = rows_point_by_point(X, n, A, nvar, D1);

  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    std::vector<double> y(ix(n) + 1, 0.0);
    pattern::ycalc_pass(tm(), X, n, A, y);
    EXPECT_EQ(y, y1);

    refine::CycleDerivatives D;
    refine::sfderv(tm(), A, D);
    EXPECT_EQ(D.DYINC_, D1.DYINC_);
    EXPECT_EQ(D.DYDS, D1.DYDS);
    EXPECT_EQ(D.DTTDG_, D1.DTTDG_);
    ASSERT_NO_FATAL_FAILURE(expect_rows_in_chunks(X, n, A, nvar, D, threads, J1));
  }
}

// The structure factors of a refresh are taken on all cores, each entry on its own: the
// same bits for any number of threads, and the same as entry after entry at the cursor.
TEST(ThreadCount, StructureFactorsOfARefreshAreTheSameBits) {
  Harness h(structure_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto& A = tm().params().A;
  auto m = tm();
  const auto& R = tm().reflections();
  ASSERT_EQ(tm().controls().NMODE, 0);
  struct Columns {
    std::vector<double> FSFF, FCR, FCI, FCRM, FCIM;
    bool operator==(const Columns&) const = default;
  };
  auto columns = [&] {
    const auto& C = m.reflcols();
    auto take = [&](const auto& v) { return std::vector<double>(v.begin(), v.begin() + R.NREFL + 1); };
    return Columns{take(C.FSFF), take(C.FCR), take(C.FCI), take(C.FCRM), take(C.FCIM)};
  };
  std::vector<Columns> seen;
  for (const int threads : kThreadCounts) {
    Threads t(threads);
    all_flags(true);
    ASSERT_EQ(pattern::update(m, A, 1), pattern::kRefreshDone);
    seen.push_back(columns());
  }
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << kThreadCounts[i] << " threads";
  // Entry after entry, the K-alpha2 entries then copying their partners'.
  auto& C = m.reflcols();
  for (int k = 1; k <= R.NREFL; ++k) C.FSFF(k) = C.FCR(k) = C.FCI(k) = -1.0;
  for (int k = 1; k <= R.NREFL; ++k)
    if (R.KA1REF(k) == 0) pattern::sfcalc(m, A, k);
  for (int k = 1; k <= R.NREFL; ++k)
    if (const int j = R.KA1REF(k); j != 0) {
      C.FSFF(k) = C.FSFF(j);
      C.FCR(k) = C.FCR(j);
      C.FCI(k) = C.FCI(j);
    }
  EXPECT_EQ(columns(), seen[0]);
}

// The structure job with the TCH profile and axial divergence (rs, rd), whose narrow
// low-angle peaks (FWHM some 0.02 degree, the asymmetry half a degree long) take many
// more quadrature nodes than the peaks above.
JobSpec axial_job() {
  JobSpec js = structure_job();
  js.NPRFN = 0;
  js.NASYM = 0;
  const double r2 = kDeg * kDeg;
  js.phases[0].prof = {0, 0.002 * r2, -0.001 * r2, 0.0005 * r2, 0, 0, 0, 0, 0, 0.02, 0.015, 0, 0, 0, 0};
  js.ttlo = 8.0;
  js.tthi = 150.0;
  return js;
}

// The profile sums SUMP of the reliability-factor pass, formed on all threads from the
// points each reflection's net areas name, are the bits of the pass that forms them one
// reflection after the other through the job's profile routine (with its derivatives,
// no set-ups of peaks), for any number of threads. The axial-divergence profile, whose
// value is then taken without its derivative sums; the Simpson rule's two regions share
// a point, which enters twice.
TEST(ThreadCount, ProfileSumsOfTheReliabilityPassAreTheSerialBits) {
  Harness h(axial_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto& A = tm().params().A;
  const int n = h.job().NSTEP;
  const auto& X = h.job().X;
  const auto& R = tm().reflections();
  std::vector<double> y(ix(n) + 1, 0.0), yobs(ix(n) + 1, 0.0);
  pattern::ycalc_pass(tm(), X, n, A, y);
  for (int i = 1; i <= n; ++i) yobs[ix(i)] = y[ix(i)] * (1.0 + 0.05 * std::sin(0.37 * i));

  std::vector<int> measured, points;
  std::vector<std::size_t> begin{0};
  std::vector<double> serial;
  int icur = 1;
  for (int p = 1; p <= R.NREFL; ++p) {
    pattern::NetAreas a;
    const auto step = pattern::net_areas(tm(), p, pattern::MeasuredView{X, yobs, y, n, n}, icur, false, a, A, 0, true, &points);
    if (step == pattern::AreaStep::end_of_data) break;
    if (step != pattern::AreaStep::measured) {
      points.resize(begin.back());
      continue;
    }
    measured.push_back(R.IORDER(p));
    begin.push_back(points.size());
    serial.push_back(a.SUMP);
  }
  ASSERT_GT(measured.size(), 1000u);
  ASSERT_GT(points.size(), 10u * measured.size());
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    std::vector<double> sums;
    pattern::profile_sums(tm(), X, A, measured, begin, points, sums);
    EXPECT_EQ(sums, serial);
  }
}

void extraction_in_threads(Harness& h, bool changing);

// The intensity extraction of Le Bail fitting divides the observed counts among the
// reflections on all threads, each reflection's sums by one thread in the order of its
// points: the same intensities for any number of threads, and the bits of the
// extraction one reflection after the other through a substituted profile routine
// (the same profile, with its derivatives). The point factors are one value over the
// whole pattern (the integration then leaves out their look-ups) and then change over
// its upper half (reflections there take them point by point).
TEST(ThreadCount, LeBailExtractionIsTheSameBits) {
  for (const bool changing : {false, true}) {
    SCOPED_TRACE(changing ? "surface roughness over the upper half" : "no point factors");
    Harness h(axial_job());
    ASSERT_NO_FATAL_FAILURE(extraction_in_threads(h, changing));
  }
}

void extraction_in_threads(Harness& h, bool changing) {
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto& A = tm().params().A;
  const int n = h.job().NSTEP;
  const auto& X = h.job().X;
  const auto& C = tm().reflcols();
  auto& srfac = tm().pattern_data().SRFAC;
  ASSERT_GT(srfac.size(), ix(n));
  for (int i = 1; i <= n; ++i) {
    ASSERT_EQ(srfac[ix(i)], 1.0);
    if (changing && i > n / 2) srfac[ix(i)] = 1.0 - 0.2 * std::exp(-0.001 * (i - n / 2));
  }
  std::vector<double> y(ix(n) + 1, 0.0), yobs(ix(n) + 1, 0.0);
  pattern::ycalc_pass(tm(), X, n, A, y);
  for (int i = 1; i <= n; ++i) yobs[ix(i)] = y[ix(i)] * (1.0 + 0.05 * std::sin(0.37 * i));
  const std::vector<double> yinc = C.YINC;
  struct Extracted {
    std::vector<double> IOBS, YINC;
  };
  auto extract = [&] {
    auto& c = tm().reflcols();
    c.YINC = yinc;
    pattern::obsint(tm(), A, X, y, yobs, n);
    return Extracted{c.IOBS, c.YINC};
  };
  Extracted serial;
  {
    Threads t(1);
    tm().profile_function() = [](const pattern::Model& m, double x, int k, const std::vector<double>& a,
                                 pattern::ProfileDerivatives& out) { return pattern::profval(m, x, k, a, out); };
    ASSERT_FALSE(pattern::profile_is_own(tm()));
    serial = extract();
    tm().profile_function() = pattern::profval;
  }
  ASSERT_NE(serial.YINC, yinc);
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    const Extracted e = extract();
    EXPECT_EQ(e.IOBS, serial.IOBS);
    EXPECT_EQ(e.YINC, serial.YINC);
  }
}

// With the axial-divergence profile the passes share the set-ups of the peaks made once
// for every reflection (the table of sfderv and of the pattern pass): the pattern and
// the point derivatives are the bits of a walk that makes its own set-ups, point after
// point on one thread, for any number of threads.
TEST(ThreadCount, AxialPatternAndPointDerivativesFromTheSharedSetUpsAreTheSameBits) {
  Harness h(axial_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto& A = tm().params().A;
  const int n = h.job().NSTEP;
  const auto& X = h.job().X;
  const int nvar = tm().params().NVAR;
  // The reference: one walk with set-ups of its own, the derivatives without the table.
  const auto y1 = pattern_point_by_point(X, n, A);
  refine::CycleDerivatives D1;
  refine::sfderv(tm(), A, D1);
  ASSERT_NE(D1.PEAKS, nullptr);
  D1.PEAKS = nullptr;
  const auto J1 = rows_point_by_point(X, n, A, nvar, D1);
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    std::vector<double> y(ix(n) + 1, 0.0);
    pattern::ycalc_pass(tm(), X, n, A, y);
    EXPECT_EQ(y, y1);
    refine::CycleDerivatives D;
    refine::sfderv(tm(), A, D);
    ASSERT_NE(D.PEAKS, nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_rows_in_chunks(X, n, A, nvar, D, threads, J1));
  }
  // The table made above, then a few peaks widened: the table is made again for those
  // entries alone (the others' set-ups hold), and the pattern is again the bits of set-ups
  // made point by point.
  auto& C = tm().reflcols();
  for (int k = 3; k <= tm().reflections().NREFL; k += 17) C.FWHM[ix(k)] *= 1.25;
  const auto y2 = pattern_point_by_point(X, n, A);
  ASSERT_NE(y2, y1);
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    std::vector<double> y(ix(n) + 1, 0.0);
    pattern::ycalc_pass(tm(), X, n, A, y);
    EXPECT_EQ(y, y2);
  }
}

// The runs of points of a pass: the points in order from the first to the last, none
// shorter than the smallest run, and the work (a unit per point and a reflection's
// profile cost for each reflection covering it, counted here point by point with a
// walk) even: no run holds more than its share and one point's work beyond it. The
// reflections crowd at high angles, and the axial-divergence profile costs most at the
// ends of the pattern, so equal numbers of points would not be even.
TEST(ThreadCount, PointRunsShareTheWorkOfAPass) {
  for (const bool axial : {false, true}) {
    SCOPED_TRACE(axial ? "TCH with axial divergence" : "split pseudo-Voigt");
    Harness h(axial ? axial_job() : structure_job());
    ASSERT_NO_FATAL_FAILURE(refine_everything(h));
    const int n = h.job().NSTEP;
    const auto& X = h.job().X;
    const auto& A = tm().params().A;
    auto m = tm();
    std::vector<long> work(ix(n) + 1, 0);
    long total = 0, most = 0;
    pattern::ReflectionWalk walk;
    for (int i = 1; i <= n; ++i) {
      work[ix(i)] = 1;
      for (const int k : walk.covering(m, X[ix(i)])) work[ix(i)] += pattern::profile_cost(m, k, A);
      total += work[ix(i)];
      most = std::max(most, work[ix(i)]);
    }
    if (axial)
      ASSERT_GT(most * n, 3 * total);  // far from even
    else
      ASSERT_GT(work[ix(n)], 2 * work[1]);  // crowded at the end
    ASSERT_GT(64 * pattern::kPointGrain, n);  // the largest count below is more than the points allow
    for (const int pieces : {1, 2, 3, 8, 24, 64}) {
      SCOPED_TRACE(pieces);
      const std::vector<int> first = pattern::point_runs(m, X, n, pieces, A);
      const int runs = std::min(pieces, n / pattern::kPointGrain);
      ASSERT_EQ(first.size(), ix(runs) + 1);
      EXPECT_EQ(first.front(), 1);
      EXPECT_EQ(first.back(), n + 1);
      for (std::size_t c = 0; c + 1 < first.size(); ++c) {
        EXPECT_GE(first[c + 1] - first[c], pattern::kRunGrain) << c;
        long run = 0;
        for (int i = first[c]; i < first[c + 1]; ++i) run += work[ix(i)];
        EXPECT_LE(run * runs, total + most * runs) << c;
      }
    }
    // Fewer points than the grain gives the threads: fewer runs, none below the
    // smallest.
    const std::vector<int> few = pattern::point_runs(m, X, 3 * pattern::kPointGrain, 8, A);
    EXPECT_GE(few.size(), 2u);
    EXPECT_LE(few.size(), 4u);
    for (std::size_t c = 0; c + 1 < few.size(); ++c) EXPECT_GE(few[c + 1] - few[c], pattern::kRunGrain) << c;
    EXPECT_EQ(few.back(), 3 * pattern::kPointGrain + 1);
    EXPECT_EQ(pattern::point_runs(m, X, 10, 8, A), (std::vector<int>{1, 11}));
  }
}

// A reflection's profile cost is the number of nodes at which the axial-divergence
// profile is taken, as its set-up makes them: most at low angles, where the asymmetry
// is long and the peaks narrow.
TEST(ThreadCount, ProfileCostCountsTheNodesOfTheAxialProfile) {
  Harness h(axial_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  const auto m = tm();
  const auto& A = tm().params().A;
  const auto& R = tm().reflections();
  const auto& C = m.reflcols();
  const int base = tm().param_index().KPHBEG[1];
  int low = 0, middle = 0, high = 0;
  for (int k = 1; k <= R.NREFL; ++k) {
    pattern::AxialPeak peak;
    const double ttp = (R.TWOTH[ix(k)] - C.PSHIFT0[ix(k)]) / kDeg;
    pattern::axial_peak(A[ix(base + 9)], A[ix(base + 10)], ttp, C.FWHM[ix(k)] / kDeg, peak);
    const int cost = pattern::profile_cost(m, k, A);
    ASSERT_EQ(cost, peak.count) << k;
    if (ttp < 20.0) low = std::max(low, cost);
    if (ttp > 80.0 && ttp < 100.0) middle = std::max(middle, cost);
    if (ttp > 140.0) high = std::max(high, cost);
  }
  EXPECT_GT(low, 2 * middle);
  EXPECT_GT(low, 2 * high);
}

// A pass asks for the costs after making its set-ups, and takes the count from them:
// only a set-up made for the reflection's present inputs may answer, never one made at
// other parameters (here other source and detector widths, whose counts differ).
TEST(ThreadCount, ProfileCostFromTheSetUpsOnlyWhenTheyAreMadeForTheParameters) {
  Harness h(axial_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto m = tm();
  const std::vector<double> A = tm().params().A;
  std::vector<double> wide = A;
  const int base = tm().param_index().KPHBEG[1];
  wide[ix(base + 9)] *= 3.0;
  wide[ix(base + 10)] *= 3.0;
  const int nrefl = tm().reflections().NREFL;
  auto fresh = [&](const std::vector<double>& P) {
    std::vector<int> c(ix(nrefl) + 1, 0);
    for (int k = 1; k <= nrefl; ++k) {
      tm().profile_store().PEAKS.clear();
      c[ix(k)] = pattern::profile_cost(m, k, P);
    }
    return c;
  };
  const std::vector<int> at_A = fresh(A), at_wide = fresh(wide);
  ASSERT_NE(at_A, at_wide);
  const std::vector<double>* both[] = {&A, &wide};
  for (const auto* made : both) {
    pattern::peak_table(m, *made);
    for (const auto* asked : both) {
      const std::vector<int>& want = asked == &A ? at_A : at_wide;
      for (int k = 1; k <= nrefl; ++k)
        ASSERT_EQ(pattern::profile_cost(m, k, *asked), want[ix(k)]) << k << (made == asked ? " made" : " stale");
    }
  }
}

// The structure terms of the reflections covering a point, taken several reflections
// at a time, give every derivative the same additions in the same order as taken one
// reflection after the other: the same bits.
TEST(StructureTerms, TakenTogetherAreTheSameBitsAsOneReflectionAtATime) {
  Harness h(structure_job());
  ASSERT_NO_FATAL_FAILURE(refine_everything(h));
  auto& A = tm().params().A;
  const int n = h.job().NSTEP;
  const auto& X = h.job().X;
  const int nvar = tm().params().NVAR;
  refine::CycleDerivatives together;
  refine::sfderv(tm(), A, together);
  ASSERT_TRUE(together.BATCH);
  ASSERT_GT(together.NSF, 8);  // a run of eight and a tail
  refine::CycleDerivatives one_by_one = together;
  one_by_one.BATCH = false;
  std::vector<double> d1(ix(nvar) + 1, 0.0), d2(ix(nvar) + 1, 0.0);
  pattern::ReflectionWalk w1, w2;
  int overlapping = 0;
  for (int i = 1; i <= n; ++i) {
    refine::ycalder(tm(), i, A, X, d1, together, 1, w1);
    refine::ycalder(tm(), i, A, X, d2, one_by_one, 1, w2);
    ASSERT_EQ(d1, d2) << i;
    if (w1.covering(tm(), X[ix(i)]).size() > 1) ++overlapping;
  }
  EXPECT_GT(overlapping, n / 4);
}

// A point-by-point accumulation of the normal matrix over the non-zero derivatives of
// points lo..hi, added to what M and b hold, each term by one fused multiply-add.
void accumulate(const std::vector<std::vector<double>>& rows, const std::vector<double>& W,
                const std::vector<double>& R, int n, int lo, int hi, std::vector<double>& M,
                std::vector<long double>& b) {
  for (std::size_t i = ix(lo); i <= ix(hi); ++i) {
    if (W[i] == 0.0) continue;
    std::vector<int> nz;
    for (int j = 1; j <= n; ++j)
      if (rows[i][ix(j)] != 0.0) nz.push_back(j);
    for (std::size_t a = 0; a < nz.size(); ++a) {
      const double e = W[i] * rows[i][ix(nz[a])];
      b[ix(nz[a])] += static_cast<long double>(e) * R[i];
      for (std::size_t c = 0; c <= a; ++c) {
        double& m = M[refine::packed_index(nz[c], nz[a])];
        m = std::fma(e, rows[i][ix(nz[c])], m);
      }
    }
  }
}

// The sums every element must reproduce bit for bit: the first chunk of points
// accumulated onto what M and rhs hold, every other chunk from zero, then the chunks
// added element by element in order (one chunk: the point-by-point sum itself).
void reference(const std::vector<std::vector<double>>& rows, const std::vector<double>& W,
               const std::vector<double>& R, int n, const std::vector<int>& first, std::vector<double>& M,
               std::vector<double>& rhs) {
  std::vector<long double> b(ix(n) + 1, 0.0L);
  for (int j = 1; j <= n; ++j) b[ix(j)] = rhs[ix(j)];
  accumulate(rows, W, R, n, first[0], first[1] - 1, M, b);
  for (std::size_t k = 1; k + 1 < first.size(); ++k) {
    std::vector<double> Mk(M.size(), 0.0);
    std::vector<long double> bk(b.size(), 0.0L);
    accumulate(rows, W, R, n, first[k], first[k + 1] - 1, Mk, bk);
    for (std::size_t e = 0; e < M.size(); ++e) M[e] += Mk[e];
    for (int j = 1; j <= n; ++j) b[ix(j)] += bk[ix(j)];
  }
  for (int j = 1; j <= n; ++j) rhs[ix(j)] = static_cast<double>(b[ix(j)]);
}

// Shapes of derivative rows, each with some points of weight zero:
//  - like a pattern's: a few variables everywhere (background, global), a band of
//    variables that moves along the points (reflections of neighbouring peaks), more
//    points than one span of blocks;
//  - every derivative non-zero (a structure at the limits), over a number of variables
//    that leaves partial tiles and strips;
//  - every derivative non-zero but for some variables never moved (the columns of a
//    block are then not consecutive variables) and a stretch of points where half the
//    variables vanish.
struct RowShape {
  const char* name;
  int n, npts;
  double (*value)(int i, int j, int n, int npts, double random);
};

const RowShape kShapes[] = {
    {"band", 90, 9000,
     [](int i, int j, int n, int npts, double r) {
       if (j <= 5) return r - 0.5;
       const int centre = 6 + (n - 12) * i / npts;
       return j >= centre && j <= centre + 6 && r < 0.8 ? 1e3 * (r - 0.3) : 0.0;
     }},
    {"dense", 61, 1500, [](int, int, int, int, double r) { return r - 0.45; }},
    {"gaps", 47, 1300,
     [](int i, int j, int, int, double r) {
       if (j % 7 == 3) return 0.0;
       if (i > 400 && i < 700 && j % 2 == 0) return 0.0;
       return 2.0 * r - 1.0;
     }},
    // Enough variables and points to be cut into chunks, with a variable never moved
    // and a stretch of points where a third of them vanish.
    {"chunks", 101, 5300,
     [](int i, int j, int, int, double r) {
       if (j == 40) return 0.0;
       if (i > 2000 && i < 2600 && j % 3 == 0) return 0.0;
       return r - 0.5;
     }},
};

TEST(ThreadCount, NormalMatrixIsThePointByPointSumForAnyNumberOfThreads) {
  for (const RowShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const int n = shape.n, npts = shape.npts;
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    std::vector<std::vector<double>> rows(ix(npts) + 1, std::vector<double>(ix(n) + 1, 0.0));
    std::vector<double> W(ix(npts) + 1, 0.0), R(ix(npts) + 1, 0.0);
    for (int i = 1; i <= npts; ++i) {
      for (int j = 1; j <= n; ++j) rows[ix(i)][ix(j)] = shape.value(i, j, n, npts, next());
      W[ix(i)] = i % 97 == 0 ? 0.0 : 1.0 / (1.0 + 100.0 * next());
      R[ix(i)] = 50.0 * (next() - 0.5);
    }
    // A matrix that already holds terms: the build adds to it.
    std::vector<double> start(refine::packed_size(n), 0.0), bstart(ix(n) + 1, 0.0);
    for (auto& e : start) e = next();
    for (auto& e : bstart) e = next();
    // The chunks are fixed by the problem's size and the rows' source, not by the
    // threads; rows formed in order on one thread make one chunk.
    const std::vector<int> chunks = refine::normal_matrix_chunks(n, npts, true);
    ASSERT_EQ(chunks.front(), 1);
    ASSERT_EQ(chunks.back(), npts + 1);
    // The "chunks" shape is there to be cut; the others are single sums.
    EXPECT_EQ(chunks.size() > 2, std::string_view(shape.name) == "chunks") << "chunks " << chunks.size() - 1;
    std::vector<double> M0 = start, b0 = bstart, M1 = start, b1 = bstart;
    reference(rows, W, R, n, chunks, M0, b0);
    reference(rows, W, R, n, {1, npts + 1}, M1, b1);

    // Every thread count with the machine's widest vectors; three threads with each
    // narrower kernel (AVX2, one std::fma at a time) that the machine runs; rows that
    // must be formed on one thread in point order.
    struct Run {
      int threads, lanes;
      bool rows_in_parallel;
    };
    for (const Run run : {Run{1, 0, true}, Run{2, 0, true}, Run{3, 0, true}, Run{8, 0, true}, Run{3, 4, true},
                          Run{3, 1, true}, Run{8, 0, false}}) {
      SCOPED_TRACE(testing::Message() << run.threads << " threads, lanes " << run.lanes << ", rows in parallel "
                                      << run.rows_in_parallel);
      Threads t(run.threads);
      refine::NormalMatrixInput in;
      in.lanes = run.lanes;
      in.rows_in_parallel = run.rows_in_parallel;
      in.n = n;
      in.NPTS = npts;
      in.W = &W;
      in.R = &R;
      in.row = [&rows, n](int i, std::vector<double>& d, pattern::ReflectionWalk&) {
        for (int j = 1; j <= n; ++j) d[ix(j)] = rows[ix(i)][ix(j)];
      };
      std::vector<double> M = start, b = bstart;
      refine::build_normal_matrix(in, M, b);
      EXPECT_EQ(M, run.rows_in_parallel ? M0 : M1);
      EXPECT_EQ(b, run.rows_in_parallel ? b0 : b1);
    }
  }
}

// The chunks of a large problem: whole blocks of points from the first point to the
// last, none empty, shrinking along the points (the threads take them in order and the
// last ones decide when the build ends), at most 32; a small problem, or rows formed in
// order, is one chunk.
TEST(ThreadCount, NormalMatrixChunksCoverThePointsInShrinkingBlocks) {
  struct Size {
    int n, npts;
    std::size_t chunks;  // expected count
  };
  const int B = refine::kNormalBlock;
  for (const Size size : {Size{399, 80000, 32}, Size{101, 5300, 10}, Size{96, 8 * B, 2}, Size{96, 7 * B, 1},
                          Size{95, 80000, 1}, Size{200, 33 * 4 * B + 17, 32}, Size{150, 4 * B * 7 + 1, 7}}) {
    SCOPED_TRACE(testing::Message() << size.n << " variables, " << size.npts << " points");
    const std::vector<int> first = refine::normal_matrix_chunks(size.n, size.npts, true);
    ASSERT_EQ(first.size(), size.chunks + 1);
    EXPECT_EQ(first.front(), 1);
    EXPECT_EQ(first.back(), size.npts + 1);
    for (std::size_t k = 1; k < first.size(); ++k) {
      EXPECT_GT(first[k], first[k - 1]) << "chunk " << k - 1;
      if (k + 1 < first.size()) {
        EXPECT_EQ((first[k] - 1) % B, 0) << "chunk " << k - 1;
      }
      if (k >= 2) {  // one block more at most, from the rounding to whole blocks
        EXPECT_LE(first[k] - first[k - 1], first[k - 1] - first[k - 2] + B) << "chunk " << k - 1;
      }
    }
    if (size.chunks >= 8) {
      EXPECT_LT(2 * (first.back() - first[first.size() - 2]), first[1] - first[0]);
    }
    EXPECT_EQ(refine::normal_matrix_chunks(size.n, size.npts, false), (std::vector<int>{1, size.npts + 1}));
  }
}

// A row source that fails (an error stop inside a derivative) stops the build on
// every thread and reaches the caller, whichever thread formed the row.
TEST(ThreadCount, NormalMatrixBuildPassesOnAFailingRow) {
  constexpr int n = 120, npts = 20000;
  std::vector<double> W(ix(npts) + 1, 1.0), R(ix(npts) + 1, 1.0);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    refine::NormalMatrixInput in;
    in.n = n;
    in.NPTS = npts;
    in.W = &W;
    in.R = &R;
    in.row = [](int i, std::vector<double>& d, pattern::ReflectionWalk&) {
      if (i == 12345) throw std::runtime_error("row 12345");
      for (int j = 1; j <= n; ++j) d[ix(j)] = 1.0 / (i + j);
    };
    std::vector<double> M(refine::packed_size(n), 0.0), b(ix(n) + 1, 0.0);
    EXPECT_THROW(refine::build_normal_matrix(in, M, b), std::runtime_error);
  }
}

}  // namespace
