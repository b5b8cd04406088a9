#include "control/dispatch.hpp"
#include "shared/insread.hpp"
#include "control/model.hpp"
#include "control/sections.hpp"
#include "shared/controls.hpp"
#include "shared/params.hpp"

namespace control {

// None of these records is echoed here: the drivers print the controls they use.

void read_method_controls(const control::Model& m) {
  auto& c = m.controls();
  shared::read_named(m, "the record NLESQ NESD", "NLESQ NESD", c.NLESQ, c.NESD);
  if (c.NLESQ < 0 || c.NLESQ > 2) shared::refuse_value(m, "NLESQ", "Bad NLESQ value");
  if (c.NESD < 0 || c.NESD > 1) shared::refuse_value(m, "NESD", "Bad NESD value");
  c.NLESQIN = c.NLESQ;
  c.MITER = 5;
}

void read_lesq_controls(const control::Model& m) {
  auto& c = m.controls();
  auto& drv = m.drivers();
  m.cycle_lists().NCYCLS = 0;
  shared::read_named(m, "the record NAUTO NCYCL CONV NCONV NC T FINC", "NAUTO NCYCL CONV NCONV NC|NCONS T FINC", c.NAUTO, c.NCYCL, c.CONV, c.NCONV, c.NCONS, c.T,
              c.FINC);
  c.NCYCLIN = c.NCYCL;
  if (c.NAUTO == 3 && (c.NMODE == 4 || c.NMODE == 5))
    shared::refuse_value(m, "NAUTO", "The Le Bail method should not be used when NAUTO = 3");
  if (c.NAUTO == 1) {
    drv.parnum(m);
  } else if (c.NAUTO >= 2) {
    drv.autseq(m);
    if (c.NAUTO == 3) shared::read_named(m, "the record MITER STEP ACC", "MITER STEP ACC", c.MITER, c.STEP, c.ACC);
  }
  if (c.NCONS == 1)
    drv.inpcon(m);
  else if (c.NCONS != 0)
    shared::refuse_value(m, "NCONS", "NC must be 0 or 1");
}

void read_condir_controls(const control::Model& m) {
  auto& c = m.controls();
  shared::read_named(m, "the record MITER STEP ACC NC T", "MITER STEP ACC NC|NCONS T", c.MITER, c.STEP, c.ACC, c.NCONS, c.T);
  // Any NC but 1 means no restraints here; NCONS then counts none, since the
  // conjugate-direction method takes it as the number of restraints.
  if (c.NCONS == 1)
    m.drivers().inpcon(m);
  else
    c.NCONS = 0;
}

}  // namespace control
