#include "pattern/update.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "crystal/genref.hpp"
#include "crystal/metric.hpp"
#include "crystal/peakpos.hpp"
#include "crystal/scatf.hpp"
#include "crystal/sites.hpp"
#include "pattern/model.hpp"
#include "pattern/prefor.hpp"
#include "pattern/prfrng.hpp"
#include "pattern/profpar.hpp"
#include "pattern/reflcols.hpp"
#include "pattern/sfint.hpp"
#include "pattern/window.hpp"
#include "shared/aplcon.hpp"
#include "shared/controls.hpp"
#include "shared/fortio/format.hpp"
#include "shared/model.hpp"
#include "shared/parallel.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/scoped.hpp"
#include "shared/stage_marks.hpp"
#include "shared/vec1.hpp"

namespace pattern {

namespace {

using shared::ix;

// Structure factors worth a thread of their own (some dozens of sites and operations
// each).
constexpr int kStructureGrain = 16;

void cutoff_line(const Model& m, const char* text, double pc) {
  const double chgpc = m.controls().CHGPC;
  if (std::abs(chgpc - 1.0) > 0.0001) fortio::write(m.listing(), "(1H ,10X,A,F8.4)", text, pc);
}

bool lebail_with_changed_cutoff(const Model& m) {
  const auto& c = m.controls();
  return c.NMODE == 4 && c.NSFF != 1;
}

// First-call values of the recalculation flags: the generator has just computed the
// peak positions; everything else is computed now, except the structure factors of
// the Le Bail phase and those of a fit without structure.
void set_first_call_flags(Model& m, int p) {
  auto& f = m.phase_refresh();
  const int mode = m.controls().NMODE;
  f.NEWLAT[ix(p)] = 0;
  f.NEWPRF[ix(p)] = 1;
  f.NEWPO[ix(p)] = 1;
  if (mode == 4)
    f.NEWSF[ix(p)] = p == 1 ? 0 : 1;
  else if (mode != 6 && mode >= 0 && mode <= 5)
    f.NEWSF[ix(p)] = 1;
}

// Profile range as a multiple of the FWHM of a split profile (PC >= 1): the relaxed
// reflection's own range when the input gave one, else PC half widths on each side of
// the profile centre.
void split_range(Model& m, int k) {
  const auto& c = m.controls();
  const auto& R = m.reflections();
  auto& C = m.reflcols();
  const int pk = R.IPK(k);
  if (c.NCUT == 1 && pk != 0) {
    const auto& r = m.pattern_data().RLXRNG[ix(pk)];
    C.TTLIM(k)[1] = r[0];
    C.TTLIM(k)[2] = r[1];
    return;
  }
  const double centre = R.TWOTH(k) - C.PSHIFT1(k);
  const double a = C.ASYM(k);
  const double half = 2.0 * c.PC * C.FWHMSP(k) / (1.0 + a);
  C.TTLIM(k)[1] = centre - a * half;
  C.TTLIM(k)[2] = centre + half;
}

// Profile parameters of reflection k; false when the profile routine refused.
bool refresh_profile(Model& m, std::vector<double>& A, int k, int& ierr) {
  const auto& c = m.controls();
  prede(m, k, A, ierr);
  if (ierr == kRefreshRefused) return false;
  if (c.NPRFN < 1 || c.NPRFN > 3) return true;
  if (c.PC >= 1.0) split_range(m, k);
  const int pk = m.reflections().IPK(k);
  if ((c.NMODE == 3 || c.NMODE == 6) && pk > 0) {
    const int j = m.relaxed_reflections().JPK[ix(pk)] + (c.NPRFN == 2 ? 5 : 4);
    m.reflcols().FSFF(k) = A[ix(j)] * A[ix(j)];
  }
  return true;
}

// K-alpha2 entry k takes its partner's preferred-orientation factor and structure
// factor, which are computed once per doublet.
void copy_from_partner(Model& m, int k, int p) {
  const auto& R = m.reflections();
  const int j = R.KA1REF(k);
  if (j == 0) return;
  auto& C = m.reflcols();
  C.POF(k) = C.POF(j);
  C.DPOF1(k) = C.DPOF1(j);
  if (m.phases()[ix(p)].NPROR <= 2) C.DPOF2(k) = C.DPOF2(j);
  if (m.phase_refresh().NEWSF[ix(p)] == 1) {
    C.FSFF(k) = C.FSFF(j);
    if (m.controls().NMODE <= 1) {
      C.FCR(k) = C.FCR(j);
      C.FCI(k) = C.FCI(j);
    }
    C.TFAC2(k) = C.TFAC2(j);
  }
}

// Intensity factor of reflection k. In Le Bail fitting phase 1 keeps the estimates of
// the intensity extraction after the first call; its start values without a
// structure-factor file are proportional to the multiplicity or all equal.
void intensity_factor(Model& m, const std::vector<double>& A, int k, int p, int NCALL) {
  const auto& c = m.controls();
  const auto& R = m.reflections();
  auto& C = m.reflcols();
  const double s = A[ix(m.param_index().KPHBEG[ix(p)])];
  if ((c.NMODE == 4 || c.NMODE == 5) && p == 1 && NCALL != 0) return;
  if (c.NMODE == 4 && p == 1 && c.NSFF == 2) {
    if (c.INCMULT == 0) {
      C.YINC(k) = s * R.MULT(k) * R.XLP(k) * 100.0;
    } else if (c.INCMULT == 1) {
      C.YINC(k) = s * R.XLP(k) * 100.0;
      if (R.KA1REF(k) != 0) C.YINC(k) *= m.radiation().R12;
    }
    return;
  }
  C.YINC(k) = s * R.MULT(k) * R.XLP(k) * C.POF(k) * C.FSFF(k);
}

// The scattering factors of entry k at its (sin(theta)/lambda)**2, which follows the
// refined cell: a K-alpha2 entry takes its partner's, as the generator gave them. With
// the cell refined every evaluation sees the factors of its own cell, so that the
// objective of a cycle is the one a fresh start computes at the parameters printed.
void follow_cell(Model& m, int k) {
  const auto& R = m.reflections();
  const int j = R.KA1REF(k);
  if (j == 0) {
    crystal::scatf(m, k, R.SINTL2(k));
    return;
  }
  auto& sf = m.scattering_factors();
  for (int s = 1; s <= m.species().NSPEC; ++s) {
    sf.FATOM(s, k) = sf.FATOM(s, j);
    sf.FZERO(s, k) = sf.FZERO(s, j);
    sf.FMFORM(s, k) = sf.FMFORM(s, j);
  }
}

// IORDER: the entries by ascending 2-theta, equal angles in table order.
void sort_order(Model& m) {
  auto& R = m.reflections();
  std::vector<double> key(R.TWOTH.begin(), R.TWOTH.begin() + R.NREFL + 1);
  crystal::bubsrt(key, R.IORDER, R.NREFL);
}

}  // namespace

void raise_every_flag(Model& m) {
  for (int p = 1; p <= m.controls().NPHASE; ++p) {
    set_first_call_flags(m, p);
    m.phase_refresh().NEWLAT[ix(p)] = 1;
  }
}

int update(Model& m, std::vector<double>& A, int NCALL, bool announce) {
  const shared::StageMark refresh("refresh");
  auto& c = m.controls();
  auto& R = m.reflections();
  auto& F = m.phase_refresh();
  auto& lb = m.lebail_cutoff();
  const auto& phases = m.phases();

  if (lebail_with_changed_cutoff(m) && NCALL == 0) {
    lb.saved_pc = c.PC;
    c.PC *= c.CHGPC;
    lb.changed = 1;
    cutoff_line(m, "PC has been changed to", c.PC);
  }

  // The structure factors and the ranges below run on all cores.
  shared::expect_parallel_loop();
  int ierr = kRefreshDone;
  shared::aplcon(m, A);
  crystal::metten(m, A);

  const auto& metric = m.metric();
  for (int p = 1; p <= c.NPHASE; ++p) {
    if (NCALL == 0) set_first_call_flags(m, p);
    const auto& ph = phases[ix(p)];
    if (ph.NPROR >= 1) F.POVSQ[ix(p)] = metric.GREC[ix(p)].quad(ph.IPOV);
    F.ANVSQ[ix(p)] = metric.GREC[ix(p)].quad(ph.IANAX);
  }

  if (lebail_with_changed_cutoff(m) && NCALL != 0 && lb.changed == 1 && F.NEWPRF[1] == 1) {
    c.PC = lb.saved_pc;
    lb.changed = 0;
    cutoff_line(m, "PC has been restored to", c.PC);
  }

  // A simulation without a pattern file only lists the reflections: no profiles.
  const bool profiles = !(c.NMODE == 1 && c.NPAT <= 0);

  // Widths or cells that have carried a reflection into the window or out of it give
  // the table a fresh start at A generates; every value of its entries is computed
  // again, as at the first call. The flags are raised for this call only: the calls
  // after it take the refinement's own, as every entry's values were computed here (put
  // back however the call returns).
  const shared::ScopedValue newprf(F.NEWPRF), newpo(F.NEWPO), newsf(F.NEWSF);
  const bool raised = profiles && NCALL != 0 && regenerate_for_window(m, A);
  if (raised) {
    for (int p = 1; p <= c.NPHASE; ++p) F.NEWPRF[ix(p)] = F.NEWPO[ix(p)] = F.NEWSF[ix(p)] = 1;
    if (announce)
      fortio::write(m.listing(), "(11X,A,F8.3,A,I6,A)",
                    "Reflections generated again for the window at these values: 2-theta up to", c.TTGMAX, " degrees,",
                    R.NREFL, " entries");
  }
  // The structure factors wait for the other per-entry values and are then taken on
  // all cores (each entry's own columns), unless a phase has magnetic moments: the
  // interaction factor may stop the job, which is done on the job's own thread.
  bool magnetic = false;
  for (int p = 1; p <= c.NPHASE; ++p) magnetic = magnetic || m.sites().MAGPH[ix(p)] == 1;
  std::vector<int> structure;
  auto structure_factors = [&] {
    if (structure.empty()) return;
    shared::parallel_chunks(0, static_cast<int>(structure.size()) - 1, kStructureGrain, [&](int lo, int hi, int) {
      for (int e = lo; e <= hi; ++e) sfcalc(m, A, structure[ix(e)]);
    });
    structure.clear();
  };

  for (int k = 1; k <= R.NREFL; ++k) {
    const int p = R.IPHASE(k);
    if (F.NEWLAT[ix(p)] == 1) {
      crystal::peakpos(m, k);
      if (R.DSPAC(k) == 0.0) {
        structure_factors();
        return kRefreshNoDSpacing;
      }
      follow_cell(m, k);
    }
    if (c.NMODE == 6 && R.IPK(k) > 0) crystal::anglp(m, k, A);
    if (profiles && F.NEWPRF[ix(p)] == 1 && !refresh_profile(m, A, k, ierr)) {
      structure_factors();
      return kRefreshRefused;
    }
    if (R.KA1REF(k) == 0) {
      if (F.NEWPO[ix(p)] == 1) prefor(m, k, A);
      // An individual peak's intensity is its own parameter squared (set with its
      // profile above); a structure factor must not overwrite it.
      const bool own_intensity = (c.NMODE == 3 || c.NMODE == 6) && R.IPK(k) > 0;
      if (F.NEWSF[ix(p)] == 1 && !own_intensity) {
        if (magnetic) {
          sfcalc(m, A, k);
        } else {
          structure.push_back(k);
        }
      }
    }
  }
  structure_factors();

  for (int k = 1; k <= R.NREFL; ++k) {
    const int p = R.IPHASE(k);
    copy_from_partner(m, k, p);
    intensity_factor(m, A, k, p, NCALL);
  }

  // Ranges at a fraction of the peak follow the profile of any phase that changed.
  bool profile_changed = NCALL == 0;
  for (int p = 1; p <= c.NPHASE; ++p) profile_changed = profile_changed || F.NEWPRF[ix(p)] == 1;
  if (profiles && c.PC < 1.0 && profile_changed) {
    const shared::StageMark ranges("ranges");
    prfrng(m, A);
  }
  // The set the generator made at the start is the one of the start's window; from then
  // on each evaluation keeps the set of its own.
  if (profiles && NCALL != 0) {
    // An entry back in the window takes its range again: a range at a fraction of the
    // peak was recomputed above whenever the window or the peak positions could move
    // (the widths of phase 1, the cell), a split profile's is its own.
    const std::vector<int> back = keep_generated_set(m, A);
    if (!back.empty() && c.PC < 1.0) {
      prfrng(m, A);
      keep_generated_set(m, A);
    }
    if (c.PC >= 1.0 && c.NPRFN >= 1 && c.NPRFN <= 3)
      for (const int k : back) split_range(m, k);
  }

  sort_order(m);
  return ierr;
}
}  // namespace pattern
