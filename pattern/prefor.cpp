#include "pattern/prefor.hpp"

#include <array>
#include <cmath>
#include <string>

#include "pattern/model.hpp"
#include "shared/jobend.hpp"
#include "crystal/metric.hpp"
#include "pattern/reflcols.hpp"
#include "shared/fortio/format.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/units.hpp"

namespace pattern {

namespace {

using Triple = std::array<int, 3>;

struct Factor {
  double pof = 0.0, d1 = 0.0, d2 = 0.0;
};

// March-Dollase factor and its derivative with respect to r at the cosine c.
Factor march_dollase(double c, double r) {
  const double c2 = c * c;
  const double D = (1.0 - c2) / r + r * r * c2;
  const double P = 1.0 / std::pow(D, 1.5);
  return {P, -1.5 * P * (2.0 * r * c2 - (1.0 - c2) / (r * r)) / D, 0.0};
}

// Exponential function of the angle between the scattering vector and the vector
// (NPROR 1) or its normal plane (NPROR 2). The arccos argument is held to [-1, 1]
// since rounding can carry the cosine of a parallel reflection just past 1.
Factor exponential(double c, double p1, double p2, int npror) {
  constexpr double pi = shared::kPi;
  double alpha = c >= 1.0 ? 0.0 : c <= -1.0 ? pi : std::acos(c);
  if (alpha > pi / 2) alpha = pi - alpha;
  if (npror == 2) alpha = pi / 2 - alpha;
  const double a2 = alpha * alpha;
  const double e = std::exp(-p2 * a2);
  return {p1 + (1.0 - p1) * e, 1.0 - e, -(1.0 - p1) * a2 * e};
}

// The distinct index triples of (h, k, l) under the rotations of phase p, in
// operation order (the equivalent indices h r(1,i) + k r(2,i) + l r(3,i)).
int distinct_equivalents(const shared::Phase& ph, const Triple& hkl, std::array<Triple, shared::kMaxOperations>& out) {
  int n = 0;
  for (int op = 1; op <= ph.NS; ++op) {
    const auto& R = ph.ops[static_cast<std::size_t>(op)].IROT;
    Triple t{};
    for (std::size_t m = 0; m < 3; ++m) t[m] = hkl[0] * R[0][m] + hkl[1] * R[1][m] + hkl[2] * R[2][m];
    bool seen = false;
    for (int j = 0; j < n && !seen; ++j) seen = out[static_cast<std::size_t>(j)] == t;
    if (!seen) out[static_cast<std::size_t>(n++)] = t;
  }
  return n;
}

}  // namespace

double hgh(const Model& m, int entry, int p, int h, int k, int l) {
  const auto& G = m.metric().GREC[static_cast<std::size_t>(p)];
  const auto& v = m.phases()[static_cast<std::size_t>(p)].IPOV;
  const double dot = G.form(h, k, l, v[0], v[1], v[2]);
  const auto& R = m.reflections();
  return dot * R.DSPAC(entry) * (1.0 / std::sqrt(m.phase_refresh().POVSQ[static_cast<std::size_t>(p)]));
}

void prefor(Model& m, int k, const std::vector<double>& A) {
  const auto& R = m.reflections();
  const auto uk = static_cast<std::size_t>(k);
  const int p = R.IPHASE[uk];
  const auto& ph = m.phases()[static_cast<std::size_t>(p)];
  auto& C = m.reflcols();

  if (ph.NPROR == 0) {
    C.POF[uk] = 1.0;
    return;
  }
  const int base = m.param_index().KPHBEG[static_cast<std::size_t>(p)];
  const double p1 = A[static_cast<std::size_t>(base + m.param_index().KPO1)];
  const double p2 = A[static_cast<std::size_t>(base + m.param_index().KPO2)];
  // r <= 0 has no meaning (the factor is infinite at r = 0 and not real below it);
  // stopping here names the cause instead of carrying non-finite intensities on.
  if (ph.NPROR == 3 && !(p1 > 0.0))
    shared::jobend(shared::trimmed(fortio::format("(A,I2,A,1PE12.4)", "March-Dollase parameter r of phase", p,
                                                   " is not positive:", p1)));

  auto factor = [&](const Triple& t) {
    const double c = hgh(m, k, p, t[0], t[1], t[2]);
    return ph.NPROR == 3 ? march_dollase(c, p1) : exponential(c, p1, p2, ph.NPROR);
  };

  const Triple own{R.IH[uk], R.IK[uk], R.IL[uk]};
  Factor f;
  if (ph.LSUM == 1) {
    std::array<Triple, shared::kMaxOperations> list{};
    const int n = distinct_equivalents(ph, own, list);
    for (int j = 0; j < n; ++j) {
      const Factor fj = factor(list[static_cast<std::size_t>(j)]);
      f.pof += fj.pof;
      f.d1 += fj.d1;
      f.d2 += fj.d2;
    }
    if (n > 0) {
      f.pof /= n;
      f.d1 /= n;
      f.d2 /= n;
    } else {
      f = factor(own);  // a phase without stored operations: the reflection alone
    }
  } else {
    // LSUM other than 0 and 1 is taken as 0: the reflection's own indices.
    f = factor(own);
  }
  C.POF[uk] = f.pof;
  C.DPOF1[uk] = f.d1;
  if (ph.NPROR <= 2) C.DPOF2[uk] = f.d2;
}

}  // namespace pattern
