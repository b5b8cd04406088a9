#include <cstddef>
#include <string>
#include <vector>

#include "shared/jobend.hpp"
#include "control/model.hpp"
#include "shared/aplcon.hpp"
#include "control/sections.hpp"
#include "shared/controls.hpp"
#include "shared/insread.hpp"
#include "shared/fortio/text.hpp"
#include "crystal/sites.hpp"
#include "shared/params.hpp"
#include "shared/phases.hpp"
#include "shared/vec1.hpp"

namespace control {

namespace {

using shared::ix;

// A run of consecutive parameters that belong together (the background, the cell and
// overall B of a phase, a site), for a message that says what a run of lines must hold.
struct ParameterGroup {
  int first;
  int count;
  std::string what;
};

std::vector<ParameterGroup> parameter_groups(const control::Model& m) {
  const auto& c = m.controls();
  const auto& k = m.param_index();
  const auto& S = m.sites();
  const auto& L = m.labels();
  std::vector<ParameterGroup> groups = {{1, 4, "4 peak-shift parameters (SHIFT)"},
                                        {k.KQ0, 4, "4 surface-roughness parameters (ROUGH)"},
                                        {k.KBKG, k.NBKG, "12 background coefficients (BKGD)"}};
  if (k.NPPP * k.NPPPAR > 0)
    groups.push_back({k.KPH1, k.NPPP * k.NPPPAR,
                      std::to_string(k.NPPP) + " individual peaks of " + std::to_string(k.NPPPAR) + " values"});
  // The site labels in order: phase 1's sites come first.
  std::vector<std::string> sites;
  for (int l = 1; l <= L.NLBL; ++l)
    if (L.PLABEL[ix(l)].find('/') != std::string::npos) sites.emplace_back(shared::trimmed(L.PLABEL[ix(l)]));
  std::size_t next_site = 0;
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int b = k.KPHBEG[ix(p)];
    const std::string ph = " of phase " + std::to_string(p);
    groups.push_back({b, 1, "the scale factor" + ph + " (SCALE)"});
    groups.push_back({b + 1, 14, "14 profile parameters" + ph + " (as NPRFN lays them out)"});
    groups.push_back({b + k.KPO1, 2, "2 preferred-orientation parameters" + ph + " (PREF)"});
    groups.push_back({b + k.KCELL[1], 7, "6 lattice constants and the overall B" + ph + " (CELLQ)"});
    int f = b + k.KSITE;
    for (int s = 1; s <= S.NSITE[ix(p)]; ++s) {
      const std::string name = next_site < sites.size() ? sites[next_site++] : "site " + std::to_string(s);
      const int n = S.NPSITE[ix(p)][ix(s)];
      groups.push_back({f, n, std::to_string(n) + " values of the site " + name + ph});
      f += n;
    }
    if (S.MAGPH[ix(p)] == 1 && f <= k.KPHEND[ix(p)])
      groups.push_back({f, k.KPHEND[ix(p)] - f + 1, "the moment-direction angles" + ph});
  }
  return groups;
}

// "; the first of them that runs from one group into the next: LABEL (...)" for the
// labels that give the parameters from `first` on, when one does.
std::string first_straddling_label(const control::Model& m, const std::vector<ParameterGroup>& groups) {
  const auto& L = m.labels();
  auto group_at = [&](int i) {
    for (std::size_t j = 0; j < groups.size(); ++j)
      if (i >= groups[j].first && i < groups[j].first + groups[j].count) return static_cast<int>(j);
    return -1;
  };
  for (int l = 1; l <= L.NLBL; ++l) {
    const int a = L.first_param(l);
    const int e = a + L.NPLBL[ix(l)] - 1;
    if (L.NPLBL[ix(l)] == 0 || group_at(a) == group_at(e)) continue;
    const int pa = group_at(a), pe = group_at(e);
    const std::string where = shared::label_line(m, L.PLABEL[ix(l)]);
    return "; the first line that runs from one group into the next is " +
           std::string(shared::trimmed(L.PLABEL[ix(l)])) + (where.empty() ? "" : " (" + where + ")") +
           ", whose values fall on parameters " + std::to_string(a) + " to " + std::to_string(e) + ": from " +
           (pa < 0 ? std::string("past the end of the block") : groups[static_cast<std::size_t>(pa)].what) +
           (pe < 0 ? std::string(" past the end of the block") : " into " + groups[static_cast<std::size_t>(pe)].what) +
           ", so it or a line before it gives too few or too many values";
  }
  return {};
}

// The count check's message: what the block needs, group by group, the values each
// label gives, and the first label that runs over the end of its group.
[[noreturn]] void refuse_parameter_count(const control::Model& m, int given, int needed) {
  const auto& L = m.labels();
  const auto groups = parameter_groups(m);
  std::string msg = given < needed ? "The number of parameters input is too small" : "The number of parameters input is too large";
  msg += ": the parameter block gives " + std::to_string(given) + " values where " + std::to_string(needed) +
         " are needed (";
  for (std::size_t j = 0; j < groups.size(); ++j) msg += (j == 0 ? "" : ", ") + groups[j].what;
  msg += ")";
  if (L.NLBL > 0) msg += "; the lines give";
  for (int l = 1; l <= L.NLBL; ++l)
    msg += (l == 1 ? " " : ", ") + std::string(shared::trimmed(L.PLABEL[ix(l)])) + " " + std::to_string(L.NPLBL[ix(l)]);
  msg += first_straddling_label(m, groups);
  shared::jobend(msg);
}

// Code 3 takes an individual peak's value from its phase's profile; elsewhere it would
// hold the value as code 0 does, so a 3 typed for a 1 would leave the parameter
// unrefined without a word.
void refuse_code_three(const control::Model& m) {
  const auto& L = m.labels();
  const auto& P = m.params();
  for (int l = 1; l <= L.NLBL; ++l) {
    const std::string_view label = shared::trimmed(L.PLABEL[ix(l)]);
    if (shared::is_peak_label(label)) continue;
    std::string codes;
    for (int i = L.first_param(l); i < L.first_param(l) + L.NPLBL[ix(l)]; ++i)
      codes += static_cast<char>('0' + P.IDIN[ix(i)]);
    if (codes.find('3') == std::string::npos) continue;
    const std::string where = shared::label_line(m, L.PLABEL[ix(l)]);
    shared::jobend("Bad ID values: " + codes + " (label " + std::string(label) + (where.empty() ? "" : ", " + where) +
                   "): code 3 is taken only by the values of individual-peak lines, from their phase's profile; "
                   "this line takes 0 (fixed), 1 (refined) and 2 (bound by a linear constraint)");
  }
}

}  // namespace

void check_parameter_block(control::Model& m) {
  const auto& c = m.controls();
  const auto& k = m.param_index();
  auto& P = m.params();

  if (c.NMODE != 1) refuse_code_three(m);

  // Pattern fitting on a maximum-entropy density takes the structure of phase 1 as
  // given; its sites must not be refined.
  if (c.NMODE == 2 || c.NMODE == 3)
    for (int i = k.KPHBEG[1] + k.KSITE; i <= k.KPHEND[1]; ++i)
      if (P.ID[ix(i)] == shared::kRefined)
        shared::jobend("ID(I) for each structure parameter should not be 1 in MEM-based pattern fitting");

  // Modes 2 to 6 refine no structure parameter: their codes are cleared silently.
  if (c.NMODE >= 2) shared::clrid(m, P.NPAR, P.NLCON);

  const int needed = c.NPHASE >= 1 ? k.KPHEND[ix(c.NPHASE)] : 0;
  if (P.NPAR != needed) refuse_parameter_count(m, P.NPAR, needed);
  check_parameter_values(m);
}

void check_preferred_orientation(const control::Model& m) {
  const auto& c = m.controls();
  const auto& k = m.param_index();
  const auto& P = m.params();
  for (int p = 1; p <= c.NPHASE; ++p) {
    const int i1 = k.KPHBEG[ix(p)] + k.KPO1;
    const int i2 = k.KPHBEG[ix(p)] + k.KPO2;
    const double p1 = P.A[ix(i1)];
    const double p2 = P.A[ix(i2)];
    const bool refined = P.ID[ix(i1)] != 0 || P.ID[ix(i2)] != 0;
    const bool used = p1 != 0.0 || p2 != 0.0 || (c.NMODE != 1 && refined);
    const int npror = m.phases()[ix(p)].NPROR;
    const auto at = [&](int i) {
      const std::string place = shared::parameter_place(m, i);
      return place.empty() ? place : " (" + place + ")";
    };
    if (used && npror == 0) shared::jobend("NPROR for this phase should be 1, 2, or 3" + at(i1));
    if (used && npror == 3 && p2 != 0.0)
      shared::jobend("Parameter p2 should be 0 when using the March-Dollase function" + at(i2));
    if (c.NMODE >= 4 && refined) shared::jobend("Neither p1 nor p2 should be refined when NMODE >= 4");
  }
}

}  // namespace control
