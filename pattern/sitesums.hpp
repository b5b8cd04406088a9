// The sum over the distinct positions of one site that a reflection's structure factor
// is made of, with its anisotropic displacement factor: the one loop that both the
// calculated pattern (sfint) and the derivatives of |F|**2 (refine/strfac) take, the
// latter asking for the index-weighted sums as well. Also the site's weight by its
// displacement mode, which both take the same way.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace pattern {

// Sums over the distinct positions of one site: sum T cos phi and T sin phi and, when
// the derivatives are asked for, the same weighted by the indices (positional
// derivatives) and, for an anisotropic site, by the index products of the displacement
// tensor (anisotropic derivatives); T is the anisotropic factor, 1 for an isotropic
// site.
struct SiteSums {
  double c0 = 0.0, s0 = 0.0;
  std::array<double, 3> cn{}, sn{};
  std::array<double, 6> cw{}, sw{};
};

// One reflection's rows under its phase's operations 1..NS (slot 0 unused): the
// equivalent indices and the phase shifts in cycles.
struct ReflectionRows {
  int NS;
  const int *h, *k, *l;
  const double* shift;
};

// The sums of the site at x, y, z whose distinct positions are the operations with
// flags[op] not 0; b the six coefficients b11 b22 b33 b12 b13 b23 of an anisotropic
// site, null for an isotropic one. With `Derivatives` false only c0 and s0 are formed.
template <bool Derivatives, class Flags>
SiteSums site_sums(const ReflectionRows& r, const Flags& flags, double x, double y, double z, const double* b) {
  constexpr double twopi = 2.0 * std::numbers::pi;
  SiteSums S;
  for (int op = 1; op <= r.NS; ++op) {
    const auto o = static_cast<std::size_t>(op);
    if (flags[o] == 0) continue;
    const int h = r.h[o], kk = r.k[o], l = r.l[o];
    // Whole cycles taken off first: a small argument keeps cos and sin fast and exact.
    const double cycles = h * x + kk * y + l * z + r.shift[o];
    const double phi = twopi * (cycles - std::nearbyint(cycles));
    double T = 1.0;
    if (b != nullptr)
      T = std::exp(-(h * h * b[0] + kk * kk * b[1] + l * l * b[2] + 2.0 * (h * kk * b[3] + h * l * b[4] + kk * l * b[5])));
    // Both taken together (one sincos).
    const double tc = T * std::cos(phi), ts = T * std::sin(phi);
    S.c0 += tc;
    S.s0 += ts;
    if constexpr (Derivatives) {
      const std::array<double, 3> n{static_cast<double>(h), static_cast<double>(kk), static_cast<double>(l)};
      for (std::size_t comp = 0; comp < 3; ++comp) {
        S.cn[comp] += n[comp] * tc;
        S.sn[comp] += n[comp] * ts;
      }
      // The second-order sums serve the anisotropic displacement parameters only.
      if (b == nullptr) continue;
      const std::array<double, 6> w{n[0] * n[0], n[1] * n[1], n[2] * n[2], n[0] * n[1], n[0] * n[2], n[1] * n[2]};
      for (std::size_t comp = 0; comp < 6; ++comp) {
        S.cw[comp] += w[comp] * tc;
        S.sw[comp] += w[comp] * ts;
      }
    }
  }
  return S;
}

// A site's weight in the structure factor by the phase's displacement mode (ISFMOD):
// the occupancy g, times exp(-B s**2) with the site's own isotropic B for modes 1 and 2;
// an anisotropic site takes g alone. `dg` and `dB` are its derivatives by g and B;
// `acentric` whether the site's sine sums enter (modes 1 and 3, or any mode of an
// anisotropic site of an acentric phase); a mode outside 1..4 adds nothing.
struct SiteWeight {
  double w = 0.0, dg = 0.0, dB = 0.0;
  bool acentric = false;
  bool contributes = true;
};

// `site` points at the site's parameters in A: g, x, y, z, then B (read for modes 1 and
// 2 only).
inline SiteWeight site_weight(int mode, bool aniso, bool acentric_phase, const double* site, double s2) {
  SiteWeight v;
  v.acentric = acentric_phase;
  const double g = site[0];
  if (aniso) {
    v.w = g;
    v.dg = 1.0;
  } else if (mode == 1 || mode == 2) {
    const double e = std::exp(-s2 * site[4]);
    v.w = g * e;
    v.dg = e;
    v.dB = -s2 * v.w;
    v.acentric = mode == 1;
  } else if (mode == 3 || mode == 4) {
    v.w = g;
    v.dg = 1.0;
    v.acentric = mode == 3;
  } else {
    v.contributes = false;
  }
  return v;
}

}  // namespace pattern
