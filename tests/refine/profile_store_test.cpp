// The profile values kept between passes (pattern/profile_store.hpp). With the store
// open, a pass whose profile inputs are the same bits as those of the kept values takes
// them; the calculated pattern, the point derivatives and the normal equations, the
// integrated intensities and the Le Bail estimates are then the same bits as when every
// profile is computed, for one and for eight threads. Any change of a profile input has
// the values computed and kept afresh, and a job beyond the limits computes as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pattern/integ.hpp"
#include "pattern/model.hpp"
#include "pattern/profile_store.hpp"
#include "pattern/profval.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "pattern/ycalpt.hpp"
#include "refine/aoffn.hpp"
#include "refine/condir.hpp"
#include "refine/curfit.hpp"
#include "refine/model.hpp"
#include "refine/setvar.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/derivatives_fixture.hpp"
#include "tests/support/thread_count.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace {

using namespace fd_test;
using shared::ix;
using test_support::Threads;

constexpr int kStoreThreadCounts[] = {1, 8};

// Two P 21 21 21 sites, Cu K-alpha1+2, the TCH profile with axial-divergence asymmetry
// (rs and rd, whose set-ups the walks keep per reflection) over 20 to 75 degrees: 2751
// points, enough for every thread to have a chunk of its own.
JobSpec axial_store_job() {
  PhaseSpec ph = p212121();
  ph.cell = {7.1, 8.3, 9.2, 90, 90, 90};
  ph.hmax = 8;
  const double r2 = kDeg * kDeg;
  ph.prof = {0, 0.02 * r2, -0.01 * r2, 0.01 * r2, 0.002 * r2, 0.02 * kDeg, 0.01 * kDeg, 0.03 * kDeg, 0.005 * kDeg,
             0.02, 0.015, 0, 0, 0, 0};
  JobSpec js;
  js.NPRFN = 0;
  js.NASYM = 0;
  js.ka2 = true;
  js.species = {{20.0, 4.0, 2.0, 0.0}, {8.0, 2.0, 0.5, 0.6}};
  js.phases = {ph};
  js.ttlo = 20.0;
  js.tthi = 75.0;
  return js;
}

int scale_par() { return Harness::par(1, tm().param_index().KSCALE); }
int u_par() { return Harness::par(1, 1); }

// Scale, background and every site parameter refined, the profile fixed; the
// recalculation flags as the refinement sets them, and the tables refreshed.
void refine_intensities(Harness& h) {
  std::vector<int> refined{scale_par(), tm().param_index().KBKG, tm().param_index().KBKG + 1};
  const auto& st = tm().sites();
  for (int s = 1; s <= st.NSITE[1]; ++s)
    for (int i = 0; i < st.NPSITE[1][ix(s)]; ++i) refined.push_back(h.site(ix(s - 1)) + i);
  h.codes(refined);
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  refine::setnew(tm(), tm().params().ID);
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
}

// The profile inputs change: the next refresh recomputes the profiles of every phase.
void refresh_profiles() {
  tm().phase_refresh().NEWPRF[1] = 1;
  ASSERT_EQ(pattern::update(tm(), tm().params().A, 1), pattern::kRefreshDone);
  tm().phase_refresh().NEWPRF[1] = 0;
}

std::vector<double> pass(const Harness& h) {
  std::vector<double> y(ix(h.job().NSTEP) + 1, 0.0);
  pattern::ycalc_pass(tm(), h.job().X, h.job().NSTEP, tm().params().A, y);
  return y;
}

// The same pass with every profile computed.
std::vector<double> computed(const Harness& h) {
  auto& S = tm().profile_store();
  const bool was = S.enabled;
  S.enabled = false;
  auto y = pass(h);
  S.enabled = was;
  return y;
}

// The objective of the conjugate-direction line searches (scale and background moved,
// the profiles as they were) takes the kept values and gives the same bits.
TEST(ProfileStore, LineSearchObjectiveTakesTheKeptValues) {
  for (const int threads : kStoreThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    Harness h(axial_store_job());
    ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
    std::vector<double> X = h.job().X;
    std::vector<double> Y = pass(h);  // observed: the starting pattern, plus a count
    for (std::size_t i = 1; i < Y.size(); ++i) Y[i] += 1.0;
    std::vector<double> YCAL(Y.size(), 0.0);
    std::vector<double> full = tm().params().A;

    const pattern::ProfileStoreScope scope(tm());
    auto& S = tm().profile_store();
    refine::PatternObjective f(tm(), X, Y, YCAL, h.job().NPAR, h.job().NSTEP);
    f.value(full, 1);
    const long long kept = S.computed;
    EXPECT_GT(kept, 0);
    EXPECT_EQ(S.served, 0);

    full[ix(scale_par())] *= 1.3;
    full[ix(tm().param_index().KBKG)] += 2.0;
    const double value = f.value(full, 1);
    const auto ycal = YCAL;
    EXPECT_EQ(S.served, kept);
    EXPECT_EQ(S.computed, kept);
    S.enabled = false;
    EXPECT_EQ(f.value(full, 1), value);
    EXPECT_EQ(YCAL, ycal);
    S.enabled = true;
  }
}

TEST(ProfileStore, PatternPassTakesTheKeptValuesWhileNoProfileInputChanges) {
  for (const int threads : kStoreThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    Harness h(axial_store_job());
    ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
    auto& A = tm().params().A;
    const auto closed = pass(h);  // no store open: every profile computed

    const pattern::ProfileStoreScope scope(tm());
    auto& S = tm().profile_store();
    EXPECT_EQ(pass(h), closed);
    const long long kept = S.computed;
    EXPECT_GT(kept, 10 * h.job().NSTEP);  // reflections overlap
    EXPECT_EQ(S.served, 0);

    // Scale and background: the same profiles, taken from the store.
    A[ix(scale_par())] *= 1.3;
    A[ix(tm().param_index().KBKG)] += 2.0;
    ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
    const auto y = pass(h);
    EXPECT_EQ(S.served, kept);
    EXPECT_EQ(S.computed, kept);
    EXPECT_EQ(y, computed(h));
    EXPECT_NE(y, closed);

    // A width: computed and kept afresh, then served again.
    A[ix(u_par())] *= 1.2;
    ASSERT_NO_FATAL_FAILURE(refresh_profiles());
    const auto wider = pass(h);
    EXPECT_EQ(S.served, kept);
    const long long kept_wider = S.computed - kept;
    EXPECT_GT(kept_wider, kept);  // wider ranges hold more points
    EXPECT_EQ(wider, computed(h));
    EXPECT_EQ(pass(h), wider);
    EXPECT_EQ(S.served, kept + kept_wider);
  }
}

// The axial job with the split pseudo-Voigt profile: U V W, a0 a1 a2, the mixing values
// and their slopes, Ue and Pe.
JobSpec split_job() {
  JobSpec js = axial_store_job();
  js.NPRFN = 1;
  const double r2 = kDeg * kDeg;
  js.phases[0].prof = {0, 0.02 * r2, -0.01 * r2, 0.01 * r2, 0, 1.15, 0.02, 0.01, 0, 0.4, 0.1, 0.6, -0.1,
                       0.004 * r2, 0.001 * r2};
  return js;
}

// Each input of a profile value, changed by the least amount, leaves nothing to take;
// in a TCH job a column of the split profiles alone, which no TCH value reads, is no
// input (a split job takes every column as one).
TEST(ProfileStore, AnyChangedProfileInputLeavesNothingToTake) {
  struct Case {
    const char* name;
    std::function<void(std::vector<double>& X, int& n)> change;
    bool split_only = false;
  };
  const auto next = [](double& v) { v = std::nextafter(v, 1e300); };
  const std::vector<Case> cases{
      {"range", [&](std::vector<double>&, int&) { next(tm().reflcols().TTLIM[7][2]); }},
      {"position", [&](std::vector<double>&, int&) { next(tm().reflections().TWOTH[7]); }},
      {"peak shift", [&](std::vector<double>&, int&) { next(tm().reflcols().PSHIFT0[7]); }},
      {"FWHM", [&](std::vector<double>&, int&) { next(tm().reflcols().FWHM[7]); }},
      {"Lorentzian fraction", [&](std::vector<double>&, int&) { next(tm().reflcols().ETA[7]); }},
      {"TCH derivative factor", [&](std::vector<double>&, int&) { next(tm().reflcols().TCHDRV[7][3]); }},
      {"split side table", [&](std::vector<double>&, int&) { next(tm().reflcols().PRFSIDE[7][2][5]); }, true},
      {"split width", [&](std::vector<double>&, int&) { next(tm().reflcols().FWHMSP[7]); }, true},
      {"split shift", [&](std::vector<double>&, int&) { next(tm().reflcols().PSHIFT1[7]); }, true},
      {"split asymmetry", [&](std::vector<double>&, int&) { next(tm().reflcols().ASYM[7]); }, true},
      {"split mixing", [&](std::vector<double>&, int&) { next(tm().reflcols().ETAH[7]); }, true},
      {"asymmetry set-up", [&](std::vector<double>&, int&) { next(tm().reflcols().SIMPAR[7][1]); }},
      {"rs", [&](std::vector<double>&, int&) { next(tm().params().A[ix(Harness::par(1, 9))]); }},
      {"rd", [&](std::vector<double>&, int&) { next(tm().params().A[ix(Harness::par(1, 10))]); }},
      {"2-theta order",
       [&](std::vector<double>&, int&) {
         std::swap(tm().reflections().IORDER[3], tm().reflections().IORDER[4]);
       }},
      {"reflection count", [&](std::vector<double>&, int&) { --tm().reflections().NREFL; }},
      {"asymmetry switch", [&](std::vector<double>&, int&) { tm().controls().NASYM = 1; }},
      {"profile function",
       [&](std::vector<double>&, int&) {
         auto& c = tm().controls();
         c.NPRFN = c.NPRFN == 1 ? 2 : 1;
       }},
      {"a point", [&](std::vector<double>& X, int&) { next(X[100]); }},
      {"point count", [&](std::vector<double>&, int& n) { --n; }},
  };
  for (const bool split : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (split ? " (split job)" : " (TCH job)"));
      Harness h(split ? split_job() : axial_store_job());
      ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
      const pattern::ProfileStoreScope scope(tm());
      auto X = h.job().X;
      int n = h.job().NSTEP;
      const auto& A = tm().params().A;
      pass(h);
      ASSERT_NE(pattern::stored_point_values(tm(), X, n, A), nullptr);
      // What enters through the intensities and the background is no profile input.
      tm().reflcols().YINC[7] *= 2.0;
      tm().params().A[ix(tm().param_index().KBKG)] += 1.0;
      ASSERT_NE(pattern::stored_point_values(tm(), X, n, A), nullptr);
      c.change(X, n);
      if (c.split_only && !split) {
        EXPECT_NE(pattern::stored_point_values(tm(), X, n, A), nullptr);
        // ... and the values taken are those computed with the column changed.
        EXPECT_EQ(pass(h), computed(h));
      } else {
        EXPECT_EQ(pattern::stored_point_values(tm(), X, n, A), nullptr);
      }
    }
  }
}

// The normal equations of a cycle whose refined parameters move no profile: the point
// derivatives take the kept profiles; with a profile parameter refined they compute them.
TEST(ProfileStore, NormalEquationsAreTheSameBitsWithKeptProfiles) {
  for (const bool profile_refined : {false, true}) {
    for (const int threads : kStoreThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + (profile_refined ? " U refined" : ""));
      Threads t(threads);
      Harness h(axial_store_job());
      ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
      if (profile_refined) {
        std::vector<int> refined{scale_par(), u_par()};
        h.codes(refined);
        refine::setnew(tm(), tm().params().ID);
        ASSERT_EQ(pattern::update(tm(), tm().params().A, 1), pattern::kRefreshDone);
      }
      const auto& A = tm().params().A;
      const int n = h.job().NSTEP;
      auto yobs = pass(h);
      for (int i = 1; i <= n; ++i) yobs[ix(i)] = 1.07 * yobs[ix(i)] + 3.0 * std::sin(0.37 * i);

      const pattern::ProfileStoreScope scope(tm());
      auto& S = tm().profile_store();
      const auto ycal = pass(h);
      refine::normal_equations(tm(), h.job().X, yobs, ycal, n, A);
      const auto M = tm().tables().NORMAT;
      const auto rhs = tm().tables().RHS;
      EXPECT_EQ(S.served, profile_refined ? 0 : S.computed);

      S.enabled = false;
      refine::normal_equations(tm(), h.job().X, yobs, ycal, n, A);
      EXPECT_EQ(tm().tables().NORMAT, M);
      EXPECT_EQ(tm().tables().RHS, rhs);
    }
  }
}

// The scale, a width, rs, rd and a cell edge refined: every profile derivative the
// axial-divergence profile writes enters the point derivatives.
void refine_profiles(Harness& h) {
  h.codes({scale_par(), u_par(), Harness::par(1, 9), Harness::par(1, 10),
           Harness::par(1, tm().param_index().KCELL[1])});
  auto& A = tm().params().A;
  ASSERT_EQ(pattern::update(tm(), A, 0), pattern::kRefreshDone);
  refine::setnew(tm(), tm().params().ID);
  ASSERT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
  ASSERT_EQ(tm().phase_refresh().NEWPRF[1], 1);
  ASSERT_EQ(tm().phase_refresh().NEWLAT[1], 1);
}

// A pass asked for the derivatives, as a least-squares trial that may be the next point
// of the normal equations.
std::vector<double> pass_keeping_derivatives(const Harness& h) {
  const pattern::PointDerivativesRequest request(tm(), true);
  return pass(h);
}

// The observed pattern of the normal equations: the calculated one, distorted.
std::vector<double> observed(const Harness& h) {
  auto y = pass(h);
  for (int i = 1; i <= h.job().NSTEP; ++i) y[ix(i)] = 1.07 * y[ix(i)] + 3.0 * std::sin(0.37 * i);
  return y;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// NORMAT and RHS of the normal equations at the current tables.
std::pair<std::vector<double>, std::vector<double>> normal_matrix(const std::vector<double>& X,
                                                                  const std::vector<double>& yobs,
                                                                  const std::vector<double>& ycal, int n) {
  refine::normal_equations(tm(), X, yobs, ycal, n, tm().params().A);
  return {tm().tables().NORMAT, tm().tables().RHS};
}

// M, normal equations made with the store open, are the same bits as those made with
// every profile computed.
void expect_as_computed(const std::pair<std::vector<double>, std::vector<double>>& M, const std::vector<double>& X,
                        const std::vector<double>& yobs, const std::vector<double>& ycal, int n) {
  auto& S = tm().profile_store();
  S.enabled = false;
  const auto computed = normal_matrix(X, yobs, ycal, n);
  S.enabled = true;
  EXPECT_TRUE(same_bits(M.first, computed.first));
  EXPECT_TRUE(same_bits(M.second, computed.second));
}

// The axial-divergence profile computed with its derivatives by the pattern pass: the
// same value bits as without them, and every derivative row built from the kept
// derivatives the same bits as the rows that compute the profiles, as are the normal
// equations on one and on eight threads.
TEST(ProfileStore, DerivativeRowsFromTheKeptDerivativesAreTheSameBits) {
  for (const int threads : kStoreThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    Harness h(axial_store_job());
    ASSERT_NO_FATAL_FAILURE(refine_profiles(h));
    const auto& A = tm().params().A;
    const auto& X = h.job().X;
    const int n = h.job().NSTEP;
    const int nvar = tm().params().NVAR;
    const auto yobs = observed(h);
    const auto closed = pass(h);

    const pattern::ProfileStoreScope scope(tm());
    auto& S = tm().profile_store();
    const auto ycal = pass_keeping_derivatives(h);
    EXPECT_TRUE(same_bits(ycal, closed));
    ASSERT_TRUE(S.derivatives_valid);
    EXPECT_GT(S.computed, 10 * n);
    EXPECT_EQ(S.derivatives_computed, S.computed);
    // Taken from the store by the next pass, as without derivatives.
    EXPECT_TRUE(same_bits(pass(h), closed));
    EXPECT_EQ(S.served, S.computed);
    EXPECT_TRUE(S.derivatives_valid);

    refine::CycleDerivatives kept, fresh;
    refine::sfderv(tm(), A, kept);
    refine::sfderv(tm(), A, fresh);
    kept.PROFILES = pattern::stored_point_values(tm(), X, n, A);
    ASSERT_NE(kept.PROFILES, nullptr);
    pattern::ReflectionWalk wk, wf;
    std::vector<double> rk(ix(nvar) + 1), rf(ix(nvar) + 1);
    int moved = 0;  // rows with a profile derivative
    for (int i = 1; i <= n; ++i) {
      refine::ycalder(tm(), i, A, X, rk, kept, 1, wk);
      refine::ycalder(tm(), i, A, X, rf, fresh, 1, wf);
      ASSERT_TRUE(same_bits(rk, rf)) << "point " << i;
      moved += rf[ix(nvar)] != 0.0 ? 1 : 0;
    }
    EXPECT_GT(moved, n / 2);

    const long long served = S.served;
    const auto M = normal_matrix(X, yobs, ycal, n);
    EXPECT_EQ(S.derivatives_served, S.computed);
    EXPECT_EQ(S.served - served, S.computed);
    expect_as_computed(M, X, yobs, ycal, n);
  }
}

// Where the normal equations' inputs are not those of the kept derivatives, or the
// store kept none, the point derivatives compute the profiles: the same bits as with
// the store shut, and no derivative taken.
TEST(ProfileStore, NormalEquationsComputeTheDerivativesTheStoreDoesNotHold) {
  struct Case {
    const char* name;
    bool kept;  // the pass keeps derivatives
    std::function<void(JobSpec&)> job;                  // none: the axial job as it is
    std::function<void(std::vector<double>& X)> change;  // none: nothing changed
    bool requested = true;
    std::size_t limit = pattern::kPointDerivativeLimit;
  };
  const auto next = [](double& v) { v = std::nextafter(v, 1e300); };
  const std::vector<Case> cases{
      {"rs changed", true, {}, [&](std::vector<double>&) { next(tm().params().A[ix(Harness::par(1, 9))]); }},
      {"rd changed", true, {}, [&](std::vector<double>&) { next(tm().params().A[ix(Harness::par(1, 10))]); }},
      {"a point moved", true, {}, [&](std::vector<double>& X) { next(X[100]); }},
      {"a width changed", true, {}, [&](std::vector<double>&) { next(tm().reflcols().FWHM[7]); }},
      {"not asked for", false, {}, {}, false},
      {"beyond the limit", false, {}, {}, true, 1000},
      {"split profile", false, [](JobSpec& js) { js = split_job(); }, {}},
      {"Simpson's asymmetry", false, [](JobSpec& js) { js.NASYM = 1; }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobSpec js = axial_store_job();
    if (c.job) c.job(js);
    Harness h(js);
    ASSERT_NO_FATAL_FAILURE(refine_profiles(h));
    const int n = h.job().NSTEP;
    const auto yobs = observed(h);

    const pattern::ProfileStoreScope scope(tm());
    auto& S = tm().profile_store();
    S.derivative_limit = c.limit;
    std::vector<double> ycal;
    {
      const pattern::PointDerivativesRequest request(tm(), c.requested);
      ycal = pass(h);
    }
    EXPECT_GT(S.computed, 0);
    EXPECT_EQ(S.derivatives_valid, c.kept);
    EXPECT_EQ(S.derivatives_computed, c.kept ? S.computed : 0);

    auto X = h.job().X;
    if (c.change) c.change(X);
    const auto M = normal_matrix(X, yobs, ycal, n);
    EXPECT_EQ(S.derivatives_served, 0);
    expect_as_computed(M, X, yobs, ycal, n);
  }
}

// Least-squares cycles of the axial job from a start away from the observed pattern's
// parameters: the trials that keep the derivatives hand them to the next cycle's normal
// equations, and every cycle's parameters, objective, trials and normal matrix are the
// same bits as with every profile computed (on one thread), on one and on eight threads.
TEST(ProfileStore, CyclesTakeTheTrialsDerivativesAndEndAsWithEveryProfileComputed) {
  struct Cycle {
    std::vector<double> A, normat;
    double aof;
    int nfnev;
  };
  const auto cycles = [](bool store, long long& served) {
    std::vector<Cycle> out;
    Harness h(axial_store_job());
    refine_profiles(h);
    auto& A = tm().params().A;
    const auto start = A;
    A[ix(scale_par())] *= 1.1;
    A[ix(u_par())] *= 1.3;
    A[ix(Harness::par(1, 9))] *= 1.2;
    EXPECT_EQ(pattern::update(tm(), A, 1), pattern::kRefreshDone);
    std::vector<double> X = h.job().X, Y = pass(h), YCAL(Y.size(), 0.0);
    A = start;
    int NPTS = h.job().NSTEP;
    const pattern::Measured d{X, Y, YCAL, h.job().NSTEP, NPTS};

    const pattern::ProfileStoreScope scope(tm());
    auto& S = tm().profile_store();
    S.enabled = store;
    tm().controls().NPREP = 1;  // preparatory cycles, Marquardt's
    tm().controls().NLESQ = 0;
    refine::CycleState s;
    int status = 0;
    s.AOF = s.AOFOLD = s.AOFMIN = refine::aoffn(tm(), d, A, 1, status);
    tm().tables().ASAVE = A;
    for (int c = 1; c <= 5 && s.IFAIL == 0; ++c) {
      s.AOFOLD = s.AOF;
      refine::curfit(tm(), d, h.job().NPAR, A, c, s);
      out.push_back({A, tm().tables().NORMAT, s.AOF, s.NFNEV});
    }
    served = S.derivatives_served;
    return out;
  };
  long long served = 0;
  std::vector<Cycle> computed;
  {
    Threads t(1);
    computed = cycles(false, served);
  }
  EXPECT_EQ(served, 0);
  ASSERT_EQ(computed.size(), 5U);
  EXPECT_LT(computed.back().aof, 1e-3 * computed.front().aof);
  for (const int threads : kStoreThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    const auto kept = cycles(true, served);
    EXPECT_GT(served, 0);
    ASSERT_EQ(kept.size(), computed.size());
    for (std::size_t c = 0; c < kept.size(); ++c) {
      SCOPED_TRACE(c + 1);
      EXPECT_TRUE(same_bits(kept[c].A, computed[c].A));
      EXPECT_TRUE(same_bits(kept[c].normat, computed[c].normat));
      EXPECT_TRUE(same_bits({kept[c].aof}, {computed[c].aof}));
      EXPECT_EQ(kept[c].nfnev, computed[c].nfnev);
    }
  }
}

// The integrated intensities and the Le Bail estimates (ICAL by quadrature of each
// reflection's profile, IOBS and YINC by decomposition of the observed counts) with the
// values kept at the nodes and at the points: the same bits as computing them, also after
// the intensities have changed.
TEST(ProfileStore, IntegratedIntensitiesAndLeBailEstimatesAreTheSameBits) {
  struct Result {
    std::vector<double> ical, iobs, yinc;
    std::vector<int> irstat;
    bool operator==(const Result&) const = default;
  };
  const auto estimate = [](const Harness& h, const std::vector<double>& yobs) {
    auto& A = tm().params().A;
    const auto ycal = pass(h);
    pattern::obsint(tm(), A, h.job().X, ycal, yobs, h.job().NSTEP);
    const auto& c = tm().reflcols();
    const int nrefl = tm().reflections().NREFL;
    Result r;
    r.ical.assign(c.ICAL.begin(), c.ICAL.begin() + nrefl + 1);
    r.iobs.assign(c.IOBS.begin(), c.IOBS.begin() + nrefl + 1);
    r.yinc.assign(c.YINC.begin(), c.YINC.begin() + nrefl + 1);
    r.irstat.assign(c.IRSTAT.begin(), c.IRSTAT.begin() + nrefl + 1);
    return r;
  };
  for (const int threads : kStoreThreadCounts) {
    SCOPED_TRACE(threads);
    Threads t(threads);
    Harness h(axial_store_job());
    ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
    auto yobs = pass(h);
    for (std::size_t i = 1; i < yobs.size(); ++i) yobs[i] *= 1.0 + 0.1 * std::sin(0.01 * static_cast<double>(i));
    const auto yinc0 = tm().reflcols().YINC;

    // Two re-estimations with every profile computed.
    std::vector<Result> expected;
    for (int round = 0; round < 2; ++round) expected.push_back(estimate(h, yobs));
    // Some ranges run past the last point: their estimates come from the points they
    // still hold.
    int beyond = 0;
    for (int k = 1; k <= tm().reflections().NREFL; ++k)
      beyond += tm().reflcols().IRSTAT[ix(k)] == 3 ? 1 : 0;
    EXPECT_GT(beyond, 0);

    tm().reflcols().YINC = yinc0;
    const pattern::ProfileStoreScope scope(tm());
    auto& S = tm().profile_store();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_TRUE(estimate(h, yobs) == expected[ix(round)]);
    }
    // The second round's quadrature asks for the nodes of the first (and more where the
    // new intensities converge later); its pass and both decompositions take the values
    // of the first round's pass.
    EXPECT_GT(S.nodes_computed, 0);
    EXPECT_GT(S.nodes_served, S.nodes_computed / 2);
    EXPECT_EQ(S.served, 3 * S.computed);
  }
}

// A reflection whose range runs past the last point is estimated with its own profile
// over the points its range still holds: IOBS = ICAL sum(v yobs/ycal) / sum(v), v its
// contribution at each point.
TEST(ProfileStore, AReflectionPastTheDataEndIsEstimatedWithItsOwnProfile) {
  Harness h(axial_store_job());
  ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
  auto& A = tm().params().A;
  const auto& X = h.job().X;
  const int n = h.job().NSTEP;
  auto yobs = pass(h);
  for (int i = 1; i <= n; ++i) yobs[ix(i)] *= 1.0 + 0.2 * std::cos(0.02 * i);
  const auto ycal = pass(h);
  const auto& c = tm().reflcols();
  const auto& R = tm().reflections();
  const auto& pd = tm().pattern_data();
  // R12 = 0: the estimates are not shared out between doublet lines.
  tm().radiation().R12 = 0.0;
  const auto yinc = c.YINC;
  pattern::obsint(tm(), A, X, ycal, yobs, n);
  int checked = 0;
  for (int k = 1; k <= R.NREFL; ++k) {
    if (c.IRSTAT[ix(k)] != 3 || R.IPHASE[ix(k)] != 1 || !(c.TTLIM[ix(k)][1] <= X[ix(n)])) continue;
    pattern::ProfileDerivatives scratch;
    double num = 0.0, den = 0.0;
    for (int i = 1; i <= n; ++i) {
      if (X[ix(i)] < c.TTLIM[ix(k)][1] || X[ix(i)] > c.TTLIM[ix(k)][2] || !(ycal[ix(i)] > 0.0)) continue;
      const double v = pattern::profval(tm(), X[ix(i)], k, A, scratch) * pd.ABSFAC[ix(i)] *
                       pd.WIDFAC[ix(i)] * pd.SRFAC[ix(i)] * yinc[ix(k)];
      if (!(v > 0.0)) continue;
      num += v * yobs[ix(i)] / ycal[ix(i)];
      den += v;
    }
    SCOPED_TRACE(k);
    EXPECT_NEAR(c.IOBS[ix(k)], c.ICAL[ix(k)] * num / den, 1e-12 * c.ICAL[ix(k)]);
    ++checked;
  }
  EXPECT_GT(checked, 1);
}

// Beyond the limits nothing is kept, and the values are computed as before.
TEST(ProfileStore, BeyondTheLimitsEverythingIsComputed) {
  Harness h(axial_store_job());
  ASSERT_NO_FATAL_FAILURE(refine_intensities(h));
  const auto closed = pass(h);
  const pattern::ProfileStoreScope scope(tm());
  auto& S = tm().profile_store();
  S.point_limit = 100;
  S.node_limit = 50;
  EXPECT_EQ(pass(h), closed);
  EXPECT_EQ(pass(h), closed);
  EXPECT_EQ(S.computed, 0);
  EXPECT_EQ(S.served, 0);
  EXPECT_TRUE(S.VALUE.empty());

  const auto& A = tm().params().A;
  pattern::integrate_reflections(tm(), A, h.job().X, h.job().NSTEP, false);
  const auto ical = tm().reflcols().ICAL;
  pattern::integrate_reflections(tm(), A, h.job().X, h.job().NSTEP, false);
  EXPECT_EQ(tm().reflcols().ICAL, ical);
  EXPECT_LE(S.node_count, S.node_limit);
  EXPECT_LE(S.nodes_served, 50);
}

}  // namespace
