// What the table interpolation keeps between calls of one job: the nodes of the last
// polynomial and the options given so far (the error bounds of option 5 stay once
// given).
#pragma once

#include <array>

namespace numlib {

inline constexpr int kMaxNodes = 17;  // degree 15, one node for the error estimate, one spare

enum SilupMethod { kNone = 0, kPlain, kPlainEst, kErrCtl, kBlend };

struct SilupOptions {
  bool estimate = false;
  int deriv_pos = 0;     // EOPT position of the first derivative
  int deriv_count = 0;   // 0 none, -1 look-up only
  int data_err_pos = 0;  // option 4
  int extrap = -1;       // option 2; -1 the default
  bool marker_on = false;
  double marker = 0.0;
};

struct SilupState {
  std::array<int, kMaxNodes> index{};
  std::array<double, kMaxNodes> dist{};
  int nodes = 0;
  SilupMethod method = kNone;
  int K = 0;
  SilupOptions opt;
  double eabs = 0.0, erel = 0.0;  // option 5, kept once given
  bool opt5_ever = false;
  double eps = 0.0;
};


}  // namespace numlib
