// Clean global state for the tests of the per-reflection refresh, the window checks and
// the intensity at a point: every table these routines read starts at its default and
// is put back afterwards; the listing goes to a string.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>

#include "crystal/metric.hpp"
#include "pattern/integ.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/update.hpp"
#include "shared/constraints.hpp"
#include "shared/controls.hpp"
#include "shared/listing.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"

namespace upd_test {

inline std::size_t u(int i) { return static_cast<std::size_t>(i); }

inline void reset_tables() {
  shared::controls() = shared::Controls{};
  shared::params() = shared::Parameters{};
  shared::param_index() = shared::ParamIndex{};
  shared::pattern_data() = shared::PatternData{};
  shared::radiation() = shared::Radiation{};
  shared::phases() = shared::PhaseTable{};
  shared::relaxed_reflections() = shared::RelaxedReflections{};
  shared::linear_constraints() = shared::LinearConstraints{};
  shared::reflections().clear();
  shared::reflections().hold(4000);  // entries the tests fill by hand
  crystal::metric() = crystal::Metric{};
  pattern::reflcols().clear();
  pattern::phase_refresh() = pattern::PhaseRefresh{};
  pattern::profile_status() = pattern::ProfileStatus{};
  pattern::lebail_cutoff() = pattern::LeBailCutoff{};
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_tables();
    saved_profile_ = pattern::profile_function();
    shared::set_listing(&out_);
  }
  void TearDown() override {
    shared::set_listing(nullptr);
    pattern::profile_function() = saved_profile_;
    reset_tables();
  }

  // Phase p's block starts at `first` (its scale factor) and holds the reciprocal
  // metric g (11, 22, 33, 23, 13, 12) in its lattice slots.
  static void set_phase(int p, int first, double scale, const crystal::Sym6& g) {
    auto& K = shared::param_index();
    auto& A = shared::params().A;
    K.KPHBEG[u(p)] = first;
    A[u(first)] = scale;
    for (int m = 1; m <= 6; ++m) A[u(first + K.KCELL[u(m)])] = g[u(m - 1)];
  }

  // Reflection k of phase p at 2-theta tt (radians).
  static void set_reflection(int k, int p, double tt, double mult = 1.0, double xlp = 1.0, int ka1 = 0) {
    auto& R = shared::reflections();
    R.IPHASE[u(k)] = p;
    R.TWOTH[u(k)] = tt;
    R.THETA[u(k)] = 0.5 * tt;
    R.MULT[u(k)] = mult;
    R.XLP[u(k)] = xlp;
    R.KA1REF[u(k)] = ka1;
    R.DSPAC[u(k)] = 1.0;
  }

  std::ostringstream out_;
  pattern::ProfileFunction saved_profile_ = nullptr;
};

}  // namespace upd_test
