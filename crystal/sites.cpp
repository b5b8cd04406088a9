#include "crystal/sites.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "shared/jobend.hpp"
#include "crystal/model.hpp"
#include "shared/parsing.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"
#include "shared/insread.hpp"
#include "shared/model.hpp"
#include "shared/params.hpp"
#include "shared/species.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace crystal {

namespace {

using shared::jobend;

using shared::ix;

// One record of a format, without its line end (for messages of the error stop).
std::string one_line(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Species of a site from the text after the "/" of its label: a species number when
// it begins with a digit 1 to 9, otherwise a species name.
int site_species(const crystal::Model& m, std::string_view label, std::size_t slash) {
  const auto& sp = m.species();
  const std::size_t t = shared::len_trim(label);
  const std::string_view text = slash + 1 < t ? label.substr(slash + 1, t - slash - 1) : std::string_view{};
  int n = 0;
  if (!text.empty() && text[0] >= '1' && text[0] <= '9') {
    // Species numbers never exceed 15; a longer field is no species number.
    const std::string fmt = "(I" + std::to_string(text.size()) + ")";
    if (text.size() > 4 || !fortio::read_fmt(text, fmt, n))
      jobend("Bad species number in the site label: " + std::string(shared::trimmed(label)));
  } else {
    const std::vector<std::string> names(sp.SPNAME.begin() + 1, sp.SPNAME.begin() + 1 + std::max(sp.NSPEC, 0));
    const std::string line = shared::label_line(m, label);
    n = shared::spcnum(text, names,
                       " (site label " + std::string(shared::trimmed(label)) + (line.empty() ? "" : ", " + line) + ")");
  }
  if (n < 1 || n > sp.NSPEC) jobend(one_line(fortio::format("(A,I2)", "Atomic number out of range: ", n)));
  return n;
}

// Scans the labels from KLABEL for the site lines of phase p; returns the label at
// which the scan ended (the first line after the sites, or past the last label).
int scan_sites(crystal::Model& m, int p, int klabel) {
  const auto& L = m.labels();
  const auto& sp = m.species();
  const int indiv = m.phases()[ix(p)].INDIV;
  auto& S = m.sites();
  int s = 0;
  int i = klabel;
  for (; i <= L.NLBL; ++i) {
    const std::string label = shared::padded(L.PLABEL[ix(i)], shared::kLenLbl);
    const std::size_t slash = label.find('/');
    if (slash == std::string::npos) {
      if (s > 0) break;
      continue;
    }
    if (++s > kMaxSites) jobend("NAP is too small");
    const int ispec = site_species(m, label, slash);
    S.ISPEC[ix(p)][ix(s)] = ispec;

    const int nvalues = L.NPLBL[ix(i)];
    int idisp = 0;
    if (nvalues > 6) {
      if (indiv == 0) jobend("Check the value(s) of INDIV");
      idisp = 6;
    } else {
      idisp = indiv == 1 ? 1 : 0;
    }
    S.IDISP[ix(p)][ix(s)] = idisp;
    const int npsite = 4 + idisp + sp.MAGSP[ix(ispec)];
    S.NPSITE[ix(p)][ix(s)] = npsite;
    if (npsite < nvalues) {
      fortio::write(m.listing(), "(//11X,A,I3,A,I1,A)", "The number of parameters of site #", s,
                    " for phase #", p, " is too large");
    } else if (npsite > nvalues) {
      const std::string line = shared::label_line(m, label);
      const std::string takes = std::string("g x y z") + (idisp == 1 ? ", B" : "") +
                                (sp.MAGSP[ix(ispec)] != 0 ? ", the moment" : "") +
                                (indiv == 1 ? " (INDIV = 1)" : " (INDIV = 0: the overall B is on CELLQ)");
      jobend(one_line(fortio::format("(A,I3,A,I1,A)", "The number of parameters of site #", s, " for phase #", p,
                                     " is too small")) +
             ": the site " + std::string(shared::trimmed(label)) + (line.empty() ? "" : " (" + line + ")") +
             " gives " + std::to_string(nvalues) + " values where it takes " + std::to_string(npsite) + ": " + takes);
    }
  }
  S.NSITE[ix(p)] = s;
  return i;
}

void check_mode(const crystal::Model& m, int p, int nsite) {
  const int nmode = m.controls().NMODE;
  if (nmode == 4 && p > 1 && nsite == 0)
    jobend("Structure parameters should be given except for the first phase when NMODE = 4");
  if ((nmode <= 3 || nmode == 5) && nsite == 0)
    jobend("Structure parameters should be given for all the phases when NMODE <= 3 or NMODE = 5");
  if (nmode == 6 && nsite > 0) jobend("No structure parameters should be given when NMODE = 6");
}

// Parameters of one relaxed reflection, by profile function and mode.
int relaxed_parameters(int nprfn, int nmode, int previous) {
  switch (nprfn) {
    case 0:
      return 0;
    case 1:
    case 3:
      return nmode == 3 ? 5 : nmode == 6 ? 6 : 4;
    case 2:
      return nmode == 3 ? 6 : nmode == 6 ? 7 : 5;
    default:
      return previous;
  }
}

void place_phase(crystal::Model& m, int p) {
  auto& K = m.param_index();
  const auto& S = m.sites();
  const int laueg = m.phases()[ix(p)].LAUEG;
  K.KPHBEG[ix(p)] = p == 1 ? K.KPH1 + K.NPPP * K.NPPPAR : K.KPHEND[ix(p - 1)] + 1;
  int last = K.KPHBEG[ix(p)] + K.KOVB;
  for (int s = 1; s <= S.NSITE[ix(p)]; ++s) last += S.NPSITE[ix(p)][ix(s)];
  K.KPHEND[ix(p)] = last;
  if (S.MAGPH[ix(p)] == 1) {
    if (laueg == 2 || laueg == 4) jobend("Use the b-axis as the principal axis in magnetic materials");
    K.KPHEND[ix(p)] = last + direction_angles(laueg);
  }
  // The phases' blocks count 24 places per phase that a block short of its phase lines
  // does not hold, so they can reach past the parameter vector. No parameter block is
  // that long, so the count check after the last phase would stop the job anyway; it
  // stops here, before the final checks and the code clearing read past the vector.
  if (K.KPHEND[ix(p)] > shared::kMaxPar - 1) jobend("The number of parameters input is too small");
  // The checks that follow read the phase's block before the count is compared.
  m.params().hold(K.KPHEND[ix(p)]);
}

// An index field of a relaxed-reflection label, read list-directed; an empty field
// leaves the index as it is.
void read_index(std::string_view field, int& index, std::string_view label) {
  if (shared::len_trim(field) == 0) return;
  fortio::StringSource src({std::string(field)});
  int v = index;
  const auto r = fortio::read_list_from(src, v);
  if (r.status == fortio::ReadStatus::error)
    jobend("Bad reflection indices in the label: " + std::string(shared::trimmed(label)));
  index = v;
}

// The relaxed reflections: every label PPPp_h.k.l of the whole block, with the number
// of its first parameter.
void list_relaxed_reflections(crystal::Model& m) {
  const auto& L = m.labels();
  const int nphase = m.controls().NPHASE;
  auto& R = m.relaxed_reflections();
  int q = 1;
  int nrlx = 0;
  for (int i = 1; i <= L.NLBL; ++i) {
    const std::string label = shared::padded(L.PLABEL[ix(i)], shared::kLenLbl);
    if (shared::is_peak_label(label)) {
      if (++nrlx > shared::kMaxRelaxed) jobend("Too many reflections broadened anisotropically");
      int phase = 0;
      if (!fortio::read_fmt(std::string_view(label).substr(3, 1), "(I1)", phase))
        jobend("Bad phase number in the label: " + std::string(shared::trimmed(label)));
      // A peak of a phase the job does not have would hold parameters nothing uses.
      if (phase < 1 || phase > nphase)
        jobend("Phase number out of range in the label: " + std::string(shared::trimmed(label)));
      R.IPHRLX[ix(nrlx)] = phase;

      const std::size_t d = label.find('.');  // 0-based; the first point of h.k.l
      auto& hkl = R.IHRLX[ix(nrlx)];
      read_index(std::string_view(label).substr(5, d - 5), hkl[0], label);
      const std::string_view rest = std::string_view(label).substr(d + 1);
      const std::size_t e = rest.find('.');
      // The l field ends at the first blank, or with the label when it fills all
      // 25 characters.
      const std::size_t b = std::min(rest.find(' '), rest.size());
      const std::size_t lstart = e == std::string_view::npos ? 0 : e + 1;
      if (e != std::string_view::npos) read_index(rest.substr(0, e), hkl[1], label);
      read_index(lstart < b ? rest.substr(lstart, b - lstart) : std::string_view{}, hkl[2], label);
      R.JPK[ix(nrlx)] = q;
    }
    q += L.NPLBL[ix(i)];
  }
  R.NRLX = nrlx;
}

int structure_factor_mode(int indiv, int ncentr, int previous) {
  if (indiv == 1 && ncentr == 0) return 1;
  if (indiv == 1 && ncentr == 1) return 2;
  if (indiv == 0 && ncentr == 0) return 3;
  if (indiv == 0 && ncentr == 1) return 4;
  return previous;
}

// "parameter 31 = 0 (label ETA, line 24 of the control input job.ins)": where a
// profile parameter the checks below refuse was given.
std::string parameter_at(const crystal::Model& m, const std::vector<double>& A, int i) {
  const std::string text = "parameter " + std::to_string(i) + " = " + shared::shortest_text(A[ix(i)]);
  const std::string place = shared::parameter_place(m, i);
  return place.empty() ? text : text + " (" + place + ")";
}

// The profile parameters whose values select a variant of the profile, for every phase.
void check_profile_parameters(const crystal::Model& m, const std::vector<double>& A) {
  const auto& c = m.controls();
  const auto& K = m.param_index();
  for (int r = 1; r <= c.NPHASE; ++r) {
    const int b = K.KPHBEG[ix(r)];
    auto a = [&](int o) { return A[ix(b + o)]; };
    const std::string phase = " of phase " + std::to_string(r);
    if (c.NPRFN == 0 && c.NASYM == 0) {
      if (!(a(10) > 0.0) || a(11) != 0.0)
        jobend("Check rd and the next parameter: with NPRFN = 0 and NASYM = 0 the profile parameters 9 and 10" +
               phase + " are rs and rd (source width and detector width over the goniometer radius; rd above 0) "
               "and profile parameter 11 is unused (0); here rd is " + parameter_at(m, A, b + 10) +
               " and the next is " + parameter_at(m, A, b + 11));
    } else if (c.NPRFN == 0 && c.NASYM == 1) {
      if (a(10) != 0.0)
        jobend("Check the parameter following As: with NPRFN = 0 and NASYM = 1 profile parameter 9" + phase +
               " is As and profile parameter 10 is unused (0); here it is " + parameter_at(m, A, b + 10));
    } else if (c.NPRFN >= 1 && c.NPRFN <= 3) {
      if (a(11) == 0.0)
        jobend("Check decay parameters: with NPRFN = " + std::to_string(c.NPRFN) + " profile parameter 11" + phase +
               (c.NPRFN == 3 ? " is the decay parameter m_H0" : " is the mixing parameter eta_H0") +
               " and may not be 0; here it is " + parameter_at(m, A, b + 11));
    }
  }
}

}  // namespace

int direction_angles(int laueg) {
  if (laueg == 1 || laueg == 3 || laueg == 5) return 3;
  if (laueg >= 6 && laueg <= 13) return 1;
  return 0;
}

void flsite(crystal::Model& m, const std::vector<double>& A, int p, int& KLABEL) {
  const auto& c = m.controls();
  const auto& sp = m.species();
  auto& K = m.param_index();
  auto& S = m.sites();
  const auto& phase = m.phases()[ix(p)];

  // Modes 4 and 6 take no structure for phase 1: its scan is skipped.
  int end = KLABEL;
  if (p == 1 && (c.NMODE == 4 || c.NMODE == 6))
    S.NSITE[ix(p)] = 0;
  else
    end = scan_sites(m, p, KLABEL);
  const int nsite = S.NSITE[ix(p)];
  check_mode(m, p, nsite);
  KLABEL = end + 1;

  S.MAGPH[ix(p)] = 0;
  for (int s = 1; s <= nsite; ++s) {
    const int ispec = S.ISPEC[ix(p)][ix(s)];
    if (sp.MAGSP[ix(ispec)] == 1) S.MAGPH[ix(p)] = 1;
    int n = 1;
    for (int s2 = 1; s2 < s; ++s2)
      if (S.ISPEC[ix(p)][ix(s2)] == ispec) ++n;
    S.ISAME[ix(p)][ix(s)] = n == 1 ? 0 : n;
  }

  K.NPPPAR = relaxed_parameters(c.NPRFN, c.NMODE, K.NPPPAR);
  place_phase(m, p);
  list_relaxed_reflections(m);
  S.ISFMOD[ix(p)] = structure_factor_mode(phase.INDIV, phase.NCENTR, S.ISFMOD[ix(p)]);

  if (p == c.NPHASE) check_profile_parameters(m, A);
}

}  // namespace crystal
