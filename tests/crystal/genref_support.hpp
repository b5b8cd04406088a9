// Test support for the reflection generator: one phase set up from operation texts and
// condition codes, the generator run over a window, and an independent brute-force
// list of the unique reflections (every index of a box, absences from the operations
// with their translations, equivalents grouped by the Laue group of the operations).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/spacegroup.hpp"
#include "shared/controls.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "tests/support/test_job.hpp"

using test_support::tm;

namespace genref_test {

using Triple = std::array<int, 3>;
using Vec = std::array<double, 3>;

struct GroupSpec {
  std::string name;
  int number;
  int laueg;
  int ncentr;
  std::string symbol;
  std::vector<std::string> ops;            // operation texts (centring and inversion left out)
  std::array<int, 15> icond;               // codes of classes 1..14 (slot 0 unused)
  std::vector<Vec> centring;               // lattice translations besides (0,0,0)
  std::array<double, 6> cell;
};

// Centring translations of a class-hkl condition code.
inline std::vector<Vec> centring_of(int code) {
  const double h = 0.5, t = 1.0 / 3.0, tt = 2.0 / 3.0;
  switch (code) {
    case 4: return {{0, h, h}};
    case 5: return {{h, 0, h}};
    case 6: return {{h, h, 0}};
    case 7: return {{0, h, h}, {h, 0, h}, {h, h, 0}};
    case 13: return {{h, h, h}};
    case 14: return {{tt, t, t}, {t, tt, tt}};
    case 15: return {{t, tt, t}, {tt, t, tt}};
    default: return {};
  }
}

// A generic cell of the crystal system of a Laue class (unique axis by the class).
inline std::array<double, 6> generic_cell(int laueg) {
  switch (laueg) {
    case 1: return {5.1, 6.2, 7.3, 81.0, 97.0, 105.0};
    case 2: return {5.1, 6.2, 7.3, 103.0, 90.0, 90.0};
    case 3: return {5.1, 6.2, 7.3, 90.0, 103.0, 90.0};
    case 4: return {5.1, 6.2, 7.3, 90.0, 90.0, 103.0};
    case 5: return {5.1, 6.2, 7.3, 90.0, 90.0, 90.0};
    case 6: case 7: return {4.1, 4.1, 6.3, 90.0, 90.0, 90.0};
    case 8: case 10: return {5.5, 5.5, 5.5, 55.0, 55.0, 55.0};
    case 14: case 15: return {5.43, 5.43, 5.43, 90.0, 90.0, 90.0};
    default: return {3.21, 3.21, 5.1, 90.0, 90.0, 120.0};  // a = 3.2 puts (2,2,0) at d = 0.8 exactly
  }
}

inline constexpr double kLambda = 1.5406;

// Puts the group in phase 1 of a job whose tables are new and sets the job up for one
// phase and the window from 2-theta 0 to the angle of d = dmin.
inline void place_group(crystal::Model& m, const GroupSpec& g, double dmin) {
  auto& ph = m.phases()[1];
  ph.NSPGR = g.number;
  ph.LAUEG = g.laueg;
  ph.NCENTR = g.ncentr;
  ph.SPGSYM = g.symbol;
  ph.PHNAME = g.name;
  ph.NS = static_cast<int>(g.ops.size());
  for (std::size_t i = 0; i < g.ops.size(); ++i) crystal::decode(m, g.ops[i], static_cast<int>(i + 1), 1);
  ph.ICOND = g.icond;
  if (g.laueg == 8 || g.laueg == 10) ph.ICOND[7] = 21;
  auto& mt = m.metric();
  mt.GMET[1] = crystal::cell_metric(g.cell);
  double det = 0.0;
  mt.GREC[1] = crystal::syminv(mt.GMET[1], det);
  auto& c = m.controls();
  c.NPHASE = 1;
  c.NBEAM = 1;
  c.TTGMIN = 0.0;
  c.TTGMAX = 2.0 * std::asin(kLambda / (2.0 * dmin)) * 180.0 / M_PI;
  auto& r = m.radiation();
  r.WLEN1 = kLambda;
  r.HWLEN1 = kLambda / 2;
  r.HWLEN2 = 1.54439 / 2;
  r.WLRAT = 1.54439 / kLambda;
}

// The same in the test's own job.
inline void place_group(const GroupSpec& g, double dmin) { place_group(tm(), g, dmin); }

// The same in a new job of the test (a test may set up several groups in turn).
inline void setup_phase(const GroupSpec& g, double dmin) {
  test_support::renew_job();
  place_group(g, dmin);
}

inline void run_genref(crystal::Model& m, int number) {
  std::array<int, 17> nspgr{};
  nspgr[1] = number;
  crystal::genref(m, nspgr);
}
inline void run_genref(int number) { run_genref(tm(), number); }

// 1/d**2 of h by the reciprocal metric computed here from the cell by inverting the
// direct metric with cofactors.
inline double inv_d2(const std::array<double, 6>& cell, const Triple& h) {
  const double d2r = M_PI / 180.0;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * d2r), cb = std::cos(cell[4] * d2r), cg = std::cos(cell[5] * d2r);
  const double G[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
  double inv[3][3];
  const double det = G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) - G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0]) +
                     G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (G[i1][j1] * G[i2][j2] - G[i1][j2] * G[i2][j1]) / det;
    }
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += h[static_cast<std::size_t>(i)] * inv[i][j] * h[static_cast<std::size_t>(j)];
  return s;
}

struct Unique {
  int count = 0;  // how often the orbit is represented
  int mult = 0;   // orbit size
};

inline Triple times(const Triple& h, const std::array<std::array<int, 3>, 3>& r) {
  Triple o{};
  for (std::size_t m = 0; m < 3; ++m) o[m] = h[0] * r[0][m] + h[1] * r[1][m] + h[2] * r[2][m];
  return o;
}

// The Laue orbit of h under the operations of phase 1 (with the inversion).
inline std::vector<Triple> orbit(const Triple& h) {
  const auto& ph = tm().phases()[1];
  std::vector<Triple> o;
  for (int i = 0; i <= ph.NS; ++i) {
    const Triple t = i == 0 ? h : times(h, ph.ops[static_cast<std::size_t>(i)].IROT);
    for (const Triple& v : {t, Triple{-t[0], -t[1], -t[2]}})
      if (std::find(o.begin(), o.end(), v) == o.end()) o.push_back(v);
  }
  return o;
}

inline Triple orbit_key(const Triple& h) {
  const auto o = orbit(h);
  return *std::min_element(o.begin(), o.end());
}

// Whether h is systematically absent: some operation (with centring, and the
// inversion for a centrosymmetric group) leaves h unchanged with a phase h.t that is
// not a whole number.
inline bool absent(const Triple& h, const std::vector<Vec>& centring, int ncentr) {
  const auto& ph = tm().phases()[1];
  std::vector<Vec> lattice{{0, 0, 0}};
  lattice.insert(lattice.end(), centring.begin(), centring.end());
  for (int i = 1; i <= std::max(ph.NS, 1); ++i) {
    const auto& op = ph.ops[static_cast<std::size_t>(i)];
    const bool identity_only = ph.NS == 0;
    for (int sgn : {1, -1}) {
      if (sgn == -1 && ncentr != 1) continue;
      std::array<std::array<int, 3>, 3> r{};
      Vec t{};
      for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t b = 0; b < 3; ++b) r[a][b] = identity_only ? (a == b ? sgn : 0) : sgn * op.IROT[a][b];
        t[a] = identity_only ? 0.0 : sgn * op.TRANS[a];
      }
      if (times(h, r) != h) continue;
      for (const Vec& c : lattice) {
        const double phase = h[0] * (t[0] + c[0]) + h[1] * (t[1] + c[1]) + h[2] * (t[2] + c[2]);
        if (std::abs(phase - std::round(phase)) > 1e-6) return true;
      }
    }
  }
  return false;
}

// Compares the generated table (phase 1, R12 = 0, no Bijvoet mates) with the brute
// force; returns an empty string when they agree, else a description of the faults.
inline std::string compare_with_brute_force(const std::array<double, 6>& cell, const std::vector<Vec>& centring,
                                            int ncentr, double dmin) {
  std::map<Triple, Unique> expected;
  const int hm = static_cast<int>(cell[0] / dmin) + 1, km = static_cast<int>(cell[1] / dmin) + 1,
            lm = static_cast<int>(cell[2] / dmin) + 1;
  const double q = 1.0 / (dmin * dmin);
  for (int h = -hm; h <= hm; ++h)
    for (int k = -km; k <= km; ++k)
      for (int l = -lm; l <= lm; ++l) {
        const Triple t{h, k, l};
        if (t == Triple{0, 0, 0} || inv_d2(cell, t) > q * (1 + 1e-9)) continue;
        if (absent(t, centring, ncentr)) continue;
        const Triple key = orbit_key(t);
        expected[key].mult = static_cast<int>(orbit(t).size());
      }
  std::ostringstream faults;
  int nfault = 0;
  std::map<Triple, Unique> got;
  const auto& R = tm().reflections();
  for (int e = 1; e <= R.NREFL; ++e) {
    const auto ue = static_cast<std::size_t>(e);
    const Triple t{R.IH[ue], R.IK[ue], R.IL[ue]};
    auto& g = got[orbit_key(t)];
    ++g.count;
    if (g.count == 1) g.mult = static_cast<int>(R.MULT[ue]);
    if (absent(t, centring, ncentr) && nfault++ < 10)
      faults << " absent (" << t[0] << "," << t[1] << "," << t[2] << ") generated;";
  }
  for (const auto& [key, u] : expected) {
    const auto it = got.find(key);
    if (it == got.end()) {
      if (nfault++ < 10) faults << " missing (" << key[0] << "," << key[1] << "," << key[2] << ");";
    } else if (it->second.count != 1 || it->second.mult != u.mult) {
      if (nfault++ < 10)
        faults << " (" << key[0] << "," << key[1] << "," << key[2] << ") count " << it->second.count << " mult "
               << it->second.mult << " expected " << u.mult << ";";
    }
  }
  for (const auto& [key, u] : got)
    if (!expected.count(key) && nfault++ < 10)
      faults << " extra (" << key[0] << "," << key[1] << "," << key[2] << ");";
  if (nfault == 0) return {};
  return std::to_string(nfault) + " faults:" + faults.str();
}

}  // namespace genref_test
