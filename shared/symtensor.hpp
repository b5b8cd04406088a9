// A symmetric 3 x 3 tensor held as its six independent components, with the
// quadratic and bilinear forms the metric tensors are used for.
#pragma once

#include <array>
#include <cstddef>

namespace shared {

// Components 11, 22, 33, 23, 13, 12, in this order in `v`, for brace initialisation and
// for [i], i = 0..5. The metric tensor of a cell is (a², b², c², bc cos alpha,
// ac cos beta, ab cos gamma); the reciprocal metric the same for the reciprocal cell.
struct SymTensor {
  std::array<double, 6> v{};

  constexpr double t11() const { return v[0]; }
  constexpr double t22() const { return v[1]; }
  constexpr double t33() const { return v[2]; }
  constexpr double t23() const { return v[3]; }
  constexpr double t13() const { return v[4]; }
  constexpr double t12() const { return v[5]; }

  // h'T h. With the reciprocal metric and Miller indices this is 1/d².
  constexpr double quad(double h, double k, double l) const {
    return 2.0 * (k * l * t23() + l * h * t13() + h * k * t12()) + h * h * t11() + k * k * t22() + l * l * t33();
  }
  // a'T b. For integer vectors every product before the metric is exact, so form(v, v)
  // and quad(v) agree to rounding.
  constexpr double form(double a1, double a2, double a3, double b1, double b2, double b3) const {
    return (a1 * b1) * t11() + (a2 * b2) * t22() + (a3 * b3) * t33() + (a2 * b3 + a3 * b2) * t23() +
           (a1 * b3 + a3 * b1) * t13() + (a1 * b2 + a2 * b1) * t12();
  }
  template <class V>
  constexpr double quad(const V& a) const {
    return quad(a[0], a[1], a[2]);
  }
  template <class V, class W>
  constexpr double form(const V& a, const W& b) const {
    return form(a[0], a[1], a[2], b[0], b[1], b[2]);
  }

  // Component i = 0..5 in the stored order, for code that walks all six.
  constexpr double& operator[](std::size_t i) { return v[i]; }
  constexpr double operator[](std::size_t i) const { return v[i]; }
  static constexpr std::size_t size() { return 6; }
  constexpr auto begin() { return v.begin(); }
  constexpr auto end() { return v.end(); }
  constexpr auto begin() const { return v.begin(); }
  constexpr auto end() const { return v.end(); }

  bool operator==(const SymTensor&) const = default;
};

}  // namespace shared
