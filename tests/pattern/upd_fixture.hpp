// The tests of the per-reflection refresh, the window checks and the intensity at a
// point: each test runs in a job of its own (tests/support), with room for the
// reflections it fills by hand; the listing goes to a string.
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
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/vec1.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace upd_test {

using shared::ix;

// A new job for the rest of the test (for a test that runs several cases in turn),
// with room for the reflections and parameters the tests fill by hand.
inline void new_job() {
  test_support::renew_job();
  tm().reflections().hold(4000);
  tm().params().hold(200);
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    tm().reflections().hold(4000);  // entries the tests fill by hand
    tm().params().hold(200);        // parameter slots the tests fill by hand
    tm().set_listing(&out_);
  }
  void TearDown() override { tm().set_listing(nullptr); }

  // Phase p's block starts at `first` (its scale factor) and holds the reciprocal
  // metric g (11, 22, 33, 23, 13, 12) in its lattice slots.
  static void set_phase(int p, int first, double scale, const crystal::Sym6& g) {
    auto& K = tm().param_index();
    auto& A = tm().params().A;
    K.KPHBEG[ix(p)] = first;
    A[ix(first)] = scale;
    for (int m = 1; m <= 6; ++m) A[ix(first + K.KCELL[ix(m)])] = g[ix(m - 1)];
  }

  // Reflection k of phase p at 2-theta tt (radians).
  static void set_reflection(int k, int p, double tt, double mult = 1.0, double xlp = 1.0, int ka1 = 0) {
    auto& R = tm().reflections();
    R.IPHASE[ix(k)] = p;
    R.TWOTH[ix(k)] = tt;
    R.THETA[ix(k)] = 0.5 * tt;
    R.MULT[ix(k)] = mult;
    R.XLP[ix(k)] = xlp;
    R.KA1REF[ix(k)] = ka1;
    R.DSPAC[ix(k)] = 1.0;
  }

  std::ostringstream out_;
};

}  // namespace upd_test
