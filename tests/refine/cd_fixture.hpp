// Set-up of the conjugate-direction tests: a function of a few variables as the
// objective, every variable a refined parameter, and the trials it was asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "refine/cdobjective.hpp"
#include "refine/cdtables.hpp"
#include "refine/model.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/vec1.hpp"
#include "tests/refine/refine_fixture.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace cd_test {

using Fn = std::function<double(const std::vector<double>&)>;  // of v(1..n)

// Parameters 1..n refined as variables 1..n.
inline void variables(int n) {
  auto& P = tm().params();
  P.NPAR = n;
  P.NVAR = n;
  for (int i = 1; i <= n; ++i) {
    P.ID[shared::ix(i)] = shared::kRefined;
    P.NVARNO[shared::ix(i)] = i;
  }
  tm().condir_tables().N = n;
}

class FunctionObjective : public refine::CdObjective {
 public:
  FunctionObjective(int n, Fn fn) : n_(n), fn_(std::move(fn)) {}

  double value(std::vector<double>& full, int /*refresh*/) override {
    std::vector<double> v(full.begin(), full.begin() + n_ + 1);
    trials.push_back(v);
    return fn_(v);
  }
  // Re-evaluates at x like the pattern's report, without the pattern's tables.
  double report(std::vector<double>& full, std::vector<double>& x, refine::CdBest& best) override {
    ++reports;
    reported.emplace_back(x.begin(), x.begin() + n_ + 1);
    refine::unpack(tm(), x, full, n_);
    auto& T = tm().condir_tables();
    T.OF = refine::counted(value(full, 1)) + raise;
    if (T.OF < best.value) {
      best.value = T.OF;
      best.x.assign(x.begin(), x.begin() + n_ + 1);
      best.full.assign(full.begin(), full.begin() + n_ + 1);
    }
    raise += raise_step;
    return T.OF;
  }
  bool keeps_best() const override { return keep; }
  void save_model(std::vector<double>& into) const override { into.assign(1, raise); }
  void restore_model(const std::vector<double>& from) override {
    ++restores;
    raise = from.at(0);
  }

  std::vector<std::vector<double>> trials;  // v(1..n) of every evaluation
  int reports = 0;
  std::vector<std::vector<double>> reported;  // x(1..n) at every report
  int restores = 0;
  bool keep = false;
  // A report adds `raise` to the value and then raises it by raise_step: a model the
  // report changes for the worse, as a poor re-estimation of Le Bail intensities.
  double raise = 0.0;
  double raise_step = 0.0;

 private:
  std::ptrdiff_t n_;
  Fn fn_;
};

// Trials of component 1 (the step t when x(1) = 0 and w(1) = 1).
inline std::vector<double> first_components(const FunctionObjective& f) {
  std::vector<double> t;
  for (const auto& v : f.trials) t.push_back(v[1]);
  return t;
}

}  // namespace cd_test
