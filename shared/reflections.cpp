#include "shared/reflections.hpp"

namespace shared {

Reflections::Reflections() { clear(); }

void Reflections::clear() {
  const auto n = static_cast<std::size_t>(kMaxReflections + 1);
  NREFL = 0;
  IREFL = 0;
  for (auto* c : {&IH, &IK, &IL, &IPHASE, &KA1REF, &IBIJV, &IORDER, &IPK}) c->assign(n, 0);
  for (auto* c : {&MULT, &TWOTH, &THETA, &SINTL2, &DSPAC, &XLP, &X2TH, &XTANT}) c->assign(n, 0.0);
  for (auto* c : {&IHEQ, &IKEQ, &ILEQ}) c->assign(n, {});
  PHSHFT.assign(n, {});
}

Reflections& reflections() {
  static Reflections r;
  return r;
}

}  // namespace shared
