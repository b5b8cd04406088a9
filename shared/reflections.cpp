#include "shared/reflections.hpp"

#include <algorithm>

namespace shared {

Reflections::Reflections() { hold(0); }

void Reflections::hold(int k) {
  const std::size_t need = static_cast<std::size_t>(std::max(k, 0)) + 1;
  if (IH.size() >= need) return;
  // Exactly the entries asked for: the columns' own geometric growth of their capacity
  // keeps a generator that stores entry after entry linear, and room beyond the last
  // entry is never written, so a job touches (and the columns parallel to the table
  // clear) no more memory than its reflections need.
  const std::size_t n = need;
  for (auto* c : {&IH, &IK, &IL, &IPHASE, &KA1REF, &IBIJV, &IORDER, &IPK}) c->resize(n, 0);
  for (auto* c : {&MULT, &TWOTH, &THETA, &SINTL2, &DSPAC, &XLP, &X2TH, &XTANT}) c->resize(n, 0.0);
  for (auto* c : {&IHEQ, &IKEQ, &ILEQ}) c->resize(n);
  PHSHFT.resize(n);
  if (hold_parallel) hold_parallel(static_cast<int>(n) - 1);
}

void Reflections::reserve(int k) {
  const std::size_t n = static_cast<std::size_t>(std::clamp(k, 0, kMaxReflections)) + 1;
  for (auto* c : {&IH, &IK, &IL, &IPHASE, &KA1REF, &IBIJV, &IORDER, &IPK}) c->reserve(n);
  for (auto* c : {&MULT, &TWOTH, &THETA, &SINTL2, &DSPAC, &XLP, &X2TH, &XTANT}) c->reserve(n);
  for (auto* c : {&IHEQ, &IKEQ, &ILEQ}) c->reserve(n);
  PHSHFT.reserve(n);
}

void Reflections::set_operations(int n) {
  const auto width = static_cast<std::size_t>(std::clamp(n, 1, kMaxOperations)) + 1;
  for (auto* c : {&IHEQ, &IKEQ, &ILEQ}) c->set_width(width);
  PHSHFT.set_width(width);
}

}  // namespace shared
