/*
 * Turns the reflection table into a text file of structure factors for phase NFR and a file of
 * binary records for phase NMEM. Overlap grouping comes first, because it rewrites the status
 * column that the record counts and the main loop then read. The main loop derives the observed
 * structure factors in sort order, fills both files in memory and keeps the squared moduli from
 * which the group records are built afterwards. The outputs are opened only at the end. IRSTAT
 * and, in some modes, IOBS are changed in the shared reflection columns.
 */
#include "output/fourmem.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/model.hpp"
#include "output/rflctn.hpp"
#include "pattern/memfile.hpp"
#include "pattern/reflcols.hpp"
#include "refine/tables.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/file_text.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/records.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/params.hpp"
#include "shared/pattern_data.hpp"
#include "shared/phases.hpp"
#include "shared/reflections.hpp"
#include "shared/fortio/text.hpp"
#include "shared/vec1.hpp"

namespace output {

namespace {

using shared::ix;

// Reflections that are not members may lie between the two ends, so a walk from first to last has
// to test the status at each position; count holds the members alone.
struct Group {
  int first = 0;  // sort positions of the first and last member
  int last = 0;
  int count = 0;
};

// Groups of reflections of phase p (no K-alpha2 copy, no Bijvoet mate, status 0 or 1)
// whose d spacings, taken in sort order, each lie within epsd of the next; every member
// gets status 4.
std::vector<Group> group_overlaps(output::Model& m, int p, double epsd) {
  const auto& R = m.reflections();
  auto& C = m.reflcols();
  std::vector<int> list;  // sort positions
  for (int n = 1; n <= R.NREFL; ++n) {
    const auto k = ix(R.IORDER[ix(n)]);
    if (R.IPHASE[k] == p && R.KA1REF[k] == 0 && R.IBIJV[k] == 0 && C.IRSTAT[k] < 2) list.push_back(n);
  }
  std::vector<Group> groups;
  bool open = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto k = ix(R.IORDER[ix(list[i])]);
    // The difference is signed, so the test relies on d spacings falling along the sort order.
    // With epsd 0.001 and spacings 2.0000, 1.9995 and 1.9980, the first opens a group, the second
    // does not reach the third and closes it with count 2, and the third stays single. The last
    // entry has no successor, so no group is left open.
    const bool overlaps =
        i + 1 < list.size() && R.DSPAC[k] - R.DSPAC[ix(R.IORDER[ix(list[i + 1])])] <= epsd;
    if (!open && !overlaps) continue;
    C.IRSTAT[k] = 4;
    if (!open) {
      groups.push_back({list[i], 0, 1});
      open = true;
    } else {
      ++groups.back().count;
    }
    if (!overlaps) {
      groups.back().last = list[i];
      open = false;
    }
  }
  return groups;
}

std::vector<std::byte> record(const fortio::RecordPacker& p) { return p.bytes(); }

}  // namespace

namespace {

// The head of the Fourier file: the phase's cell, the grid, its space group and the
// total scattering TSCAT.
fortio::FileText fourier_head(const output::Model& m, const std::array<double, 6>& cell) {
  const auto& o = m.output_data();
  const auto& ph = m.phases()[ix(m.controls().NFR)];
  fortio::FileText head;
  head.write("(A/A/A/6F10.5/A/5I5,2A/A/F12.3)", "# The following data were recorded by VORNIK-SX.", "#",
             "#        a         b         c     alpha      beta     gamma", cell[0], cell[1], cell[2], cell[3],
             cell[4], cell[5], "#  NX   NY   NZ  SPG  ORG  VOL", o.NFPX[1], o.NFPX[2], o.NFPX[3], ph.NSPGR,
             ph.NSETT, "    ", shared::padded(ph.SPG, 1), "# Total electrons or coherent scattering lengths", o.TSCAT);
  head.write("('#',3X,'h',4X,'k',4X,'l',10X,'FO(R)',10X,'FO(I)',10X,'FC(R)',10X,'FC(I)')");
  return head;
}

// Counted from 0: three title strings 0-2, the cell 3-8, a caption 9, integers 10-14, two texts
// 15-16, a caption 17, then TSCAT. An item added ahead of TSCAT shifts this number.
constexpr std::size_t kTscatItem = 18;  // TSCAT's place among the head's items

}  // namespace

void check_fourier_head(const output::Model& m) {
  if (m.controls().NFR < 1) return;
  // The zero cell fits its six fields, so the outcome depends on the other items alone.
  const fortio::FileText head = fourier_head(m, std::array<double, 6>{});
  const auto& o = head.first_unprintable();
  if (!o) return;
  const std::string what = o->item == kTscatItem ? "TSCAT" : "The value";
  shared::refuse_value(m, "TSCAT", what + " = " + o->value + " of " + shared::control_input(m) +
                                       " does not fit its field " + o->descriptor + " in the Fourier file");
}

std::array<int, 4> fourmem(output::Model& m) {
  const auto& c = m.controls();
  const auto& o = m.output_data();
  const auto& R = m.reflections();
  auto& C = m.reflcols();
  const auto& F = m.read_reflections();
  const auto& P = m.params();
  const auto& K = m.param_index();
  const int NFR = c.NFR, NMEM = c.NMEM;
  const bool xray = c.NBEAM > 0;
  const bool calculated = o.MEED[8] != 0;   // the MEM file carries calculated values
  const bool as_is = !xray || o.MEED[1] != 0;  // intensities without the f0 scaling
  int NEXCLD = 0, NWEAK = 0, NHIEND = 0;

  const auto cell_of = [&](int p) {
    std::array<double, 6> cell{};
    for (int i = 0; i < 6; ++i) cell[ix(i)] = P.AUSER[ix(K.KPHBEG[ix(p)] + K.KCELL[ix(i + 1)])];
    return cell;
  };

  fortio::FileText fourier;  // every number of the Fourier file fits its column, or the file is refused
  if (NFR >= 1) fourier = fourier_head(m, cell_of(NFR));

  std::vector<std::vector<std::byte>> mem;
  std::vector<Group> groups;
  int NOBS = 0, NUNOBS = 0;
  if (NMEM >= 1) {
    // Grouping must precede the count below: members go from status 0 or 1 to 4, so NOBS counts
    // just the reflections that get a single record. Ten such reflections, three of them grouped,
    // give NOBS 7.
    if (o.MEED[7] != 0) groups = group_overlaps(m, NMEM, o.EPSD);
    for (int k = 1; k <= R.NREFL; ++k) {
      const auto uk = ix(k);
      if (R.IPHASE[uk] != NMEM || R.KA1REF[uk] != 0 || R.IBIJV[uk] != 0) continue;
      const int s = C.IRSTAT[uk];
      if (s == 0 || s == 1) ++NOBS;
      if (s == 2 || s == 3) ++NUNOBS;
    }
    const auto& ph = m.phases()[ix(NMEM)];
    const auto cell = cell_of(NMEM);
    mem.push_back(record(fortio::RecordPacker().chars(o.TITMEM, 70)));
    fortio::RecordPacker r2;
    for (double v : cell) r2.f32(static_cast<float>(v));
    mem.push_back(record(r2));
    mem.push_back(record(fortio::RecordPacker().i32(o.MEED[4]).i32(o.MEED[5]).i32(o.MEED[6])));
    mem.push_back(record(fortio::RecordPacker().i32(ph.NSPGR).i32(ph.NSETT).chars(shared::padded(ph.SPG, 1), 1)));
    const auto& RT = m.tables();
    mem.push_back(record(fortio::RecordPacker()
                             .f32(static_cast<float>(RT.PHSCAL[ix(NMEM)]))
                             .f32(static_cast<float>(RT.PHSSIG[ix(NMEM)]))));
    mem.push_back(record(fortio::RecordPacker().f32(static_cast<float>(o.TSCAT1)).f32(static_cast<float>(o.TSCAT2))));
    mem.push_back(record(fortio::RecordPacker().i32(NOBS)));
  }

  // The squared modulus of each grouped reflection, for the group records.
  std::vector<double> V(ix(R.NREFL) + 1, 0.0);
  double XC = 0.0, YC = 0.0;  // modes 4 and 6 have no calculated structure factor
  auto& IOBS = C.IOBS;
  for (int n = 1; n <= R.NREFL; ++n) {
    const auto k = ix(R.IORDER[ix(n)]);
    const int status = C.IRSTAT[k];
    // Counted ahead of the filter below, so K-alpha2 copies, Bijvoet mates and other phases are
    // included.
    if (status == 1) ++NEXCLD;
    if (status == 2) ++NWEAK;
    if (status == 3) ++NHIEND;
    const int p = R.IPHASE[k];
    if (R.IBIJV[k] != 0 || (p != NFR && p != NMEM) || R.KA1REF[k] != 0 || status == 2 || status == 3) continue;

    // With ICAL copied into IOBS, r below is 1 wherever Ic is positive and the scaling adds
    // nothing. The copy stays in the table, where the group sums after this loop read it too.
    if ((c.NMODE == 3 || c.NMODE == 6) && R.IPK[k] > 0) IOBS[k] = C.ICAL[k];
    const double Io = IOBS[k], Ic = C.ICAL[k];
    if (c.NMODE == 0 || c.NMODE == 1 || c.NMODE == 5) {
      XC = xray ? F.FCR0[k] : C.FCR[k];
      YC = xray ? F.FCI0[k] : C.FCI[k];
    } else if (c.NMODE == 2 || c.NMODE == 3) {
      XC = F.AMEM[k];
      YC = F.BMEM[k];
    }
    // The observed structure factor: the calculated one scaled by sqrt(Io/Ic). Without a
    // calculated intensity there is none; a negative observed intensity counts as 0.
    double FoR = 0.0, FoI = 0.0, Fo = 0.0;
    if (Ic > 0.0) {
      const double r = std::sqrt(std::max(Io, 0.0) / Ic);
      // Only the FCR part is scaled; the difference between XC and FCR is carried over unchanged.
      // With FCR 10, XC 9, no imaginary parts and Io/Ic 1.44, r is 1.2 and FoR is 10 * 0.2 + 9 =
      // 11.
      FoR = C.FCR[k] * (r - 1.0) + XC;
      FoI = C.FCI[k] * (r - 1.0) + YC;
      Fo = std::sqrt(FoR * FoR + FoI * FoI);
    }
    // XC 3, YC 4 and Fo 10 give Fc 5 and the components 6 and 8. With Fc zero there is no phase to
    // take over, and both components are 0.
    const double Fc = std::sqrt(XC * XC + YC * YC);
    // The calculated phase with the observed modulus.
    const double FOR = Fc > 0.0 ? XC * Fo / Fc : 0.0;
    const double FOI = Fc > 0.0 ? YC * Fo / Fc : 0.0;
    // NFR and NMEM may name the same phase, so the reflection goes on to the MEM part after this
    // line. Grouped reflections get their own line here too.
    if (p == NFR)
      fourier.write("(3I5,4F15.7)", R.IH[k], R.IK[k], R.IL[k], static_cast<float>(FOR), static_cast<float>(FOI),
                    static_cast<float>(XC), static_cast<float>(YC));
    if (p != NMEM) continue;
    const double fsff = C.FSFF[k];
    if (status == 0 || status == 1) {
      fortio::RecordPacker rec;
      rec.i32(R.IH[k]).i32(R.IK[k]).i32(R.IL[k]);
      if (!calculated) {
        // Rescales Ic from FSFF to the square of Fo: Ic 200, FSFF 100 and Fo 11 give 242. The test
        // on FSFF avoids a division by zero.
        const double I = as_is ? Io : (fsff > 0.0 ? Ic * Fo * Fo / fsff : 0.0);
        rec.f32(static_cast<float>(FOR)).f32(static_cast<float>(FOI)).f32(static_cast<float>(Fo)).f32(static_cast<float>(I));
      } else {
        const double I = as_is ? Ic : (fsff > 0.0 ? Ic * Fc * Fc / fsff : 0.0);
        rec.f32(static_cast<float>(XC)).f32(static_cast<float>(YC)).f32(static_cast<float>(Fc)).f32(static_cast<float>(I));
      }
      mem.push_back(record(rec));
    }
    if (status == 4 && o.MEED[7] != 0) V[k] = calculated ? Fc * Fc : Fo * Fo;
  }

  if (NMEM >= 1) {
    const int NCENTR = m.phases()[ix(NMEM)].NCENTR;
    const double pair = xray && NCENTR == 0 ? 2.0 : 1.0;  // a record stands for h and -h
    mem.push_back(record(fortio::RecordPacker().i32(static_cast<std::int32_t>(groups.size()))));
    for (const Group& g : groups) {
      int members = 0;
      // Recounts the members by status, since the count written next must match the records that
      // follow it; a mismatch ends the job.
      for (int n = g.first; n <= g.last; ++n) members += C.IRSTAT[ix(R.IORDER[ix(n)])] == 4 ? 1 : 0;
      if (members != g.count) shared::jobend("OOPS !!!");
      mem.push_back(record(fortio::RecordPacker().i32(g.count)));
      for (int n = g.first; n <= g.last; ++n) {
        const auto k = ix(R.IORDER[ix(n)]);
        if (R.IBIJV[k] != 0 || C.IRSTAT[k] != 4) continue;
        const auto mult = static_cast<std::int32_t>(nint_field(R.MULT[k]) * static_cast<long long>(pair));
        fortio::RecordPacker rec;
        rec.i32(R.IH[k]).i32(R.IK[k]).i32(R.IL[k]);
        // The first member's record carries two extra numbers for the whole group, the combined
        // modulus and the summed intensity, ahead of its multiplicity.
        if (n == g.first) {
          double S1 = 0.0, S2 = 0.0, S3 = 0.0;
          for (int j = g.first; j <= g.last; ++j) {
            const auto q = ix(R.IORDER[ix(j)]);
            if (C.IRSTAT[q] != 4) continue;
            const double M = R.MULT[q] * pair;
            const double I = as_is ? (calculated ? C.ICAL[q] : IOBS[q])
                                   : (C.FSFF[q] > 0.0 ? V[q] * C.ICAL[q] / C.FSFF[q] : 0.0);
            S1 += I;
            // The combined modulus is a root mean square weighted by multiplicity times XLP.
            // Weights 2 and 1 with V 100 and 400 give S2 3, S3 600 and sqrt(200), about 14.1.
            S2 += M * R.XLP[q];
            S3 += V[q] * M * R.XLP[q];
          }
          rec.f32(static_cast<float>(S2 > 0.0 ? std::sqrt(S3 / S2) : 0.0)).f32(static_cast<float>(S1));
        }
        rec.i32(mult);
        mem.push_back(record(rec));
      }
    }
    mem.push_back(record(fortio::RecordPacker().i32(NUNOBS)));
    // The conditions must stay the same as those of the NUNOBS count, which has already gone into
    // the record before these.
    for (int n = 1; n <= R.NREFL && NUNOBS > 0; ++n) {
      const auto k = ix(R.IORDER[ix(n)]);
      if (R.IBIJV[k] != 0 || R.IPHASE[k] != NMEM || R.KA1REF[k] != 0) continue;
      if (C.IRSTAT[k] == 2 || C.IRSTAT[k] == 3)
        mem.push_back(record(fortio::RecordPacker().i32(R.IH[k]).i32(R.IK[k]).i32(R.IL[k])));
    }
  }

  if (NFR >= 1) {
    shared::refuse_unprintable(m, 5, fourier);
    auto out = shared::open_text_output(m, 5);
    *out << fourier.str();
    out->close();
  }
  if (NMEM >= 1) {
    auto out = shared::open_binary_output(m, 7);
    bool ok = true;
    // The first failed write stops further ones, yet close is still called and its own failure
    // counts too.
    for (const auto& r : mem) ok = ok && out->write_record(r);
    ok = out->close() && ok;
    if (!ok) shared::jobend("Cannot write the maximum-entropy reflection file " + shared::openfile(m, 7));
  }
  return {NEXCLD, NWEAK, NHIEND, static_cast<int>(groups.size())};
}

}  // namespace output
