#include <cmath>
#include <string>

#include "control/dispatch.hpp"
#include "shared/insread.hpp"
#include "control/model.hpp"
#include "control/sections.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"
#include "shared/fortio/text.hpp"

namespace control {

// More iterations than a job with ACC = 0 may ask for.
constexpr int kMaxIterationsAccZero = 100;

// None of these records is echoed here: the drivers print the controls they use.

namespace {

// The penalty parameter of the restraints weighs them against the pattern.
void check_penalty(const control::Model& m) {
  const auto& c = m.controls();
  if (c.NCONS == 1 && (!(c.T >= 0.0) || !std::isfinite(c.T)))
    shared::refuse_value(m, "T", "T = " + shared::shortest_text(c.T) +
                                     " is no penalty parameter of the restraints (0 or more)");
}

// The conjugate-direction controls: STEP scales each value into the first step along
// its axis, ACC is the relative change below which the method has converged. ACC 0 is
// met only by no change at all, so the method runs all its iterations.
void check_conjugate_direction(const control::Model& m) {
  const auto& c = m.controls();
  if (c.MITER == 0) return;  // the method is not run
  if (!(c.STEP > 0.0 && c.STEP <= 1.0))
    shared::refuse_value(m, "STEP", "STEP = " + shared::shortest_text(c.STEP) +
                                        " lies outside (0, 1]: the first step along each variable is STEP times "
                                        "its value");
  if (!(c.ACC >= 0.0) || !std::isfinite(c.ACC))
    shared::refuse_value(m, "ACC", "ACC = " + shared::shortest_text(c.ACC) +
                                       " is no convergence accuracy (a relative change, 0 or more: 0 is met "
                                       "only when nothing changes)");
  if (c.ACC == 0.0 && c.MITER > kMaxIterationsAccZero)
    shared::refuse_value(m, "ACC", "ACC = 0 is met only when nothing changes: with MITER = " +
                                       std::to_string(c.MITER) + " the method would run " +
                                       std::to_string(c.MITER) + " iterations; give ACC above 0");
}

}  // namespace

void read_method_controls(control::Model& m) {
  auto& c = m.controls();
  shared::read_named<shared::records::kMethod>(m, c.NLESQ, c.NESD);
  if (c.NLESQ < 0 || c.NLESQ > 2) shared::refuse_value(m, "NLESQ", "Bad NLESQ value");
  if (c.NESD < 0 || c.NESD > 1) shared::refuse_value(m, "NESD", "Bad NESD value");
  c.NLESQIN = c.NLESQ;
  c.MITER = 5;
}

void read_lesq_controls(control::Model& m) {
  auto& c = m.controls();
  auto& drv = m.drivers();
  m.cycle_lists().NCYCLS = 0;
  shared::read_named<shared::records::kCycles>(m, c.NAUTO, c.NCYCL, c.CONV, c.NCONV, c.NCONS, c.T,
              c.FINC);
  c.NCYCLIN = c.NCYCL;
  // Every other value would be taken as one of these (4 ran as 2, -1 as 0).
  if (c.NAUTO < 0 || c.NAUTO > 3)
    shared::refuse_value(m, "NAUTO", "NAUTO = " + std::to_string(c.NAUTO) +
                                         " is none of the stage codes: 0 none, 1 the user's per-cycle lists, 2 the "
                                         "automatic sequence, 3 the automatic sequence and then conjugate directions");
  if (c.NCYCL < 0)
    shared::refuse_value(m, "NCYCL", "NCYCL = " + std::to_string(c.NCYCL) +
                                         " is no number of least-squares cycles (0 or more)");
  if (c.NAUTO == 3 && (c.NMODE == 4 || c.NMODE == 5))
    shared::refuse_value(m, "NAUTO", "The Le Bail method should not be used when NAUTO = 3");
  if (c.NAUTO == 1) {
    drv.parnum(m);
  } else if (c.NAUTO >= 2) {
    drv.autseq(m);
    if (c.NAUTO == 3) {
      shared::read_named<shared::records::kDirections>(m, c.MITER, c.STEP, c.ACC);
      check_conjugate_direction(m);
    }
  }
  check_penalty(m);
  if (c.NCONS == 1)
    drv.inpcon(m);
  else if (c.NCONS != 0)
    shared::refuse_value(m, "NCONS", "NC must be 0 or 1");
}

void read_condir_controls(control::Model& m) {
  auto& c = m.controls();
  shared::read_named<shared::records::kDirectionsPenalty>(m, c.MITER, c.STEP, c.ACC, c.NCONS, c.T);
  check_conjugate_direction(m);
  check_penalty(m);
  // Any NC but 1 means no restraints here; NCONS then counts none, since the
  // conjugate-direction method takes it as the number of restraints.
  if (c.NCONS == 1)
    m.drivers().inpcon(m);
  else
    c.NCONS = 0;
}

}  // namespace control
