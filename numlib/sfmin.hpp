// One-dimensional minimiser (Brent's method: golden section and parabolic steps) by
// reverse communication: it never calls the function, it hands back the points.
//
//   X, XORF = the two ends of the interval (either order); MODE = 0
//   loop: sfmin(X, XORF, MODE, XTOL)
//         MODE 1: XORF = f(X), call again
//         MODE 2: done, X the minimum's position, XORF = f(X), final bracket <= 3 XTOL
//         MODE 3: done as for 2, but the bracket is wider (the relative tolerance ruled)
//         MODE 4: misuse (MODE was neither 0 nor 1, or 1 before a start, or an end of
//                 the interval not finite), reported on the listing; nothing else changed
// A negative MODE only sets the trace: the next -MODE - 1 calls write one line each.
// One search runs at a time: the state is kept for the whole run.
#pragma once

namespace numlib {

class Model;

struct SfminState {
  double sqeps = 0.0;  // sqrt of the relative spacing of double, 0 until the first start
  double a = 0.0, b = 0.0;    // the bracket, a < b
  double a0 = 0.0, b0 = 0.0;  // the ends given at the start
  double tola = 0.0, abstol = 0.0;
  double x = 0.0, fx = 0.0;  // best point so far
  double w = 0.0, fw = 0.0;  // second best
  double v = 0.0, fv = 0.0;  // previous w
  double u = 0.0;            // last trial point
  double d = 0.0, e = 0.0;   // last step, the step before it
  int IC = 0;                // golden-section steps since the start (drives the end probes)
  int phase = 0;             // 0 nothing started, 1 first value awaited, 2 iterating
  int trace = 0;
};

void sfmin(numlib::Model& m, double& X, double& XORF, int& MODE, double XTOL);

// The same on a state of the caller's own (SfminState{} to start): searches that run at
// the same time, on several threads, each keep theirs.
void sfmin(numlib::Model& m, SfminState& s, double& X, double& XORF, int& MODE, double XTOL);

}  // namespace numlib
