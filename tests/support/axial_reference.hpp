// Reference quadratures of the axial-divergence profile, for the tests and the
// benchmarks only: the weight function of Finger, Cox & Jephcoat written out plainly,
// the same change of variable 2phi = 2phi' - (2phi' - 2phi_min) x**2, and either
//  - the rule the program used before its nodes were chosen by the peak's width: one
//    Gauss-Legendre rule over the whole range, 400 nodes per degree of extent from the
//    tabulated orders (kept to measure what the new rule gains), or
//  - a converged integral: a composite 20-point rule, split at the inflection angle,
//    with pieces a twentieth of the profile's width in x (and never more than 1/64 of
//    the range), many times the nodes the program takes.
// Every node is taken one after the other with the scalar profile parts.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "pattern/asym.hpp"

namespace test_support {

class AxialReference {
 public:
  enum class Rule { kFormer, kConverged };

  AxialReference(double RS, double RD, double TTP, double GAM, Rule rule) : TTP_(TTP) {
    const double cosP = std::cos(TTP * kRad), sinP = std::sin(TTP * kRad);
    const double APB = RS + RD, AMB = RS - RD;
    double tinfl = TTP;
    if (RS != 0.0 && RD != 0.0) {
      const double A = cosP * std::sqrt(AMB * AMB + 1.0);
      tinfl = (std::abs(A) > 1.0 ? std::acos(cosP) : std::acos(A)) * kDeg;
    }
    const double B = cosP * std::sqrt(APB * APB + 1.0);
    double tmin = 0.0, dmin = 0.0, dminT = 0.0;
    if (std::abs(B) <= 1.0) {
      tmin = std::acos(B) * kDeg;
      const double F = (1.0 - cosP * cosP * (APB * APB + 1.0)) * (APB * APB + 1.0);
      if (F > 0.0) {
        dmin = -APB * cosP / std::sqrt(F);
        dminT = sinP * (APB * APB + 1.0) / std::sqrt(F);
      }
    } else {
      tmin = B > 0.0 ? 0.0 : 180.0;
    }
    const double span = TTP - tmin;
    const double reach = std::abs(tinfl - tmin);
    const bool mIsRS = RD >= RS;
    const double m2 = 2.0 * (mIsRS ? RS : RD);
    auto add = [&](double x, double w, int form) {  // form: 0 by the test on 2phi, 1 near, 2 far
      const double phi2 = TTP - span * x * x;
      const double dd = x * x * dmin;
      const double dphT = 1.0 - x * x * (1.0 - dminT);
      const double dphTr = dphT * kRad;
      double c = std::cos(phi2 * kRad);
      const double s2 = std::sin(phi2 * kRad);
      if (std::abs(c) < 1.0e-15) c = 1.0e-15;
      const double sec = 1.0 / c, t = s2 * sec, r = c * c - cosP * cosP;
      double W = 0.0, dW = 0.0, dWT = 0.0;
      if (r > 0.0) {
        const double sr = std::sqrt(r);
        W = std::abs(cosP) / sr;
        dW = c * std::abs(cosP) * s2 * dd / (sr * r);
        dWT = (c * std::abs(cosP) * s2 * dphTr + (cosP < 0.0 ? -1.0 : 1.0) * c * c * (-sinP * kRad)) / (sr * r);
      }
      const bool far = form == 0 ? std::abs(phi2 - tmin) <= reach : form == 2;
      Node n{phi2, dphT, dd, 0, 0, 0, 0};
      if (far) {
        n.wWG = (APB * W - 1.0) * sec;
        n.wS = n.wD = (APB * dW + W - dd * t + APB * W * t * dd) * sec;
        n.wT = (APB * dWT + (APB * W - 1.0) * t * dphTr) * sec;
      } else {
        n.wWG = m2 * W * sec;
        n.wS = n.wD = m2 * sec * (dW + W * t * dd);
        (mIsRS ? n.wS : n.wD) += 2.0 * W * sec;
        n.wT = m2 * sec * (dWT + W * t * dphTr);
      }
      const double wx = w * x;
      n.wWG *= wx;
      n.wS *= wx;
      n.wD *= wx;
      n.wT *= wx;
      SWG_ += n.wWG;
      SS_ += n.wS;
      SD_ += n.wD;
      SP_ += n.wT;
      nodes_.push_back(n);
    };
    if (rule == Rule::kFormer) {
      const long K = static_cast<long>(400.0 * std::abs(TTP - tmin));
      int ko = pattern::GaussLegendre::kOrders;
      for (int k = 2; k < pattern::GaussLegendre::kOrders; ++k)
        if (K <= pattern::GaussLegendre::GLORD[k]) {
          ko = k;
          break;
        }
      const auto& g = pattern::legendre_rule_of(ko);
      for (std::size_t i = 0; i < g.node.size(); ++i) add(g.node[i], g.weight[i], 0);
      return;
    }
    const double xinfl = span == 0.0 ? 0.0 : std::min(1.0, std::sqrt(std::abs(TTP - tinfl) / std::abs(span)));
    const double piece = std::min(1.0 / 64.0, GAM / (2.0 * std::abs(span) + 1e-300) / 20.0);
    const auto& g = pattern::legendre_rule_of(3);  // 20 points
    for (const auto& [lo, hi, form] : {std::tuple{0.0, xinfl, 1}, std::tuple{xinfl, 1.0, 2}}) {
      if (hi <= lo) continue;
      const int pieces = static_cast<int>(std::ceil((hi - lo) / piece));
      const double h = (hi - lo) / pieces;
      for (int p = 0; p < pieces; ++p) {
        const double mid = lo + (p + 0.5) * h;
        for (std::size_t i = 0; i < g.node.size(); ++i) {
          add(mid - 0.5 * h * g.node[i], 0.5 * h * g.weight[i], form);
          add(mid + 0.5 * h * g.node[i], 0.5 * h * g.weight[i], form);
        }
      }
    }
  }

  std::size_t nodes() const { return nodes_.size(); }

  // The profile at TT with its derivatives by TTP, GAM, ETAV, RS, RD (d[0..4]).
  double at(double ETAV, double GAM, double TT, std::array<double, 5>& d) const {
    double SWGV = 0, SSV = 0, SDV = 0, ST = 0, SG = 0, SE = 0, SA = 0, SPV = 0;
    for (const Node& n : nodes_) {
      const double xp = TTP_ + TT - n.phi2;
      double dgt = 0.0, dgg = 0.0, dlt = 0.0, dlg = 0.0;
      const double G = pattern::gaupart(xp, TTP_, GAM, dgt, dgg);
      const double L = pattern::lorpart(xp, TTP_, GAM, dlt, dlg);
      const double V = ETAV * L + (1.0 - ETAV) * G;
      const double dVdT = ETAV * dlt + (1.0 - ETAV) * dgt;
      SWGV += n.wWG * V;
      SSV += n.wS * V;
      SDV += n.wD * V;
      ST += n.wWG * dVdT * n.dphT;
      SPV += n.wT * V;
      SG += n.wWG * (ETAV * dlg + (1.0 - ETAV) * dgg);
      SE += n.wWG * (L - G);
      SA += n.wWG * dVdT * n.dd * kDeg;
    }
    const double SWG = SWG_ == 0.0 ? 1.0 : SWG_;
    const double rW = 1.0 / SWG;
    d[0] = (ST + SPV) * rW - SWGV * SP_ * rW * rW;
    d[1] = SG * rW;
    d[2] = SE * rW;
    d[3] = (SSV + SA) * rW - SWGV * SS_ * rW * rW;
    d[4] = (SDV + SA) * rW - SWGV * SD_ * rW * rW;
    return SWGV * rW;
  }

 private:
  static constexpr double kDeg = 57.29578, kRad = 1.0 / kDeg;
  struct Node {
    double phi2, dphT, dd, wWG, wS, wD, wT;
  };
  double TTP_;
  double SWG_ = 0, SS_ = 0, SD_ = 0, SP_ = 0;
  std::vector<Node> nodes_;
};

}  // namespace test_support
