#include "shared/reflections.hpp"

#include <algorithm>

namespace shared {

Reflections::Reflections() { hold(0); }

void Reflections::clear() {
  NREFL = 0;
  IREFL = 0;
  const std::size_t n = IH.size();
  for (auto* c : {&IH, &IK, &IL, &IPHASE, &KA1REF, &IBIJV, &IORDER, &IPK}) c->assign(n, 0);
  for (auto* c : {&MULT, &TWOTH, &THETA, &SINTL2, &DSPAC, &XLP, &X2TH, &XTANT}) c->assign(n, 0.0);
  for (auto* c : {&IHEQ, &IKEQ, &ILEQ}) c->assign(n, {});
  PHSHFT.assign(n, {});
}

void Reflections::hold(int k) {
  const std::size_t need = static_cast<std::size_t>(std::max(k, 0)) + 1;
  if (IH.size() >= need) return;
  // Geometric growth keeps a generator that stores entry after entry linear.
  const std::size_t n = std::max(need, std::min<std::size_t>(2 * IH.size(), kMaxReflections + 1));
  for (auto* c : {&IH, &IK, &IL, &IPHASE, &KA1REF, &IBIJV, &IORDER, &IPK}) c->resize(n, 0);
  for (auto* c : {&MULT, &TWOTH, &THETA, &SINTL2, &DSPAC, &XLP, &X2TH, &XTANT}) c->resize(n, 0.0);
  for (auto* c : {&IHEQ, &IKEQ, &ILEQ}) c->resize(n, {});
  PHSHFT.resize(n, {});
}

}  // namespace shared
