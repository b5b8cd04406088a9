// The reflection list of all phases: generation or reflection-list file per phase,
// Bijvoet mates, peak positions, K-alpha2 entries, the sort by 2-theta and the pass
// that links K-alpha2 entries and fills the per-entry tables.
#include "crystal/genref.hpp"
#include "crystal/model.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "crystal/metric.hpp"
#include "crystal/peakpos.hpp"
#include "crystal/scatf.hpp"
#include "shared/controls.hpp"
#include "shared/files.hpp"
#include "shared/fortio/format.hpp"
#include "shared/fortio/format_parse.hpp"
#include "shared/fortio/read.hpp"
#include "shared/fortio/records.hpp"
#include "shared/fortio/text.hpp"
#include "shared/insread.hpp"
#include "shared/jobend.hpp"
#include "shared/model.hpp"
#include "shared/phases.hpp"
#include "shared/radiation.hpp"
#include "shared/reflections.hpp"
#include "shared/species.hpp"
#include "shared/units.hpp"
#include "shared/vec1.hpp"

namespace crystal {

std::string cell_place(const crystal::Model& m, int p) {
  const auto& k = m.param_index();
  const std::string place = shared::parameter_place(m, k.KPHBEG[shared::ix(p)] + k.KCELL[1]);
  return place.empty() ? place : " (the cell of phase " + std::to_string(p) + ": " + place + ")";
}

namespace {

using shared::ix;

std::string indices_text(int h, int k, int l) {
  return std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l);
}

// The cell edges of phase p from its metric.
std::array<double, 3> cell_edges(const crystal::Model& m, int p) {
  const shared::SymTensor& gm = m.metric().GMET[ix(p)];
  return {std::sqrt(gm.t11()), std::sqrt(gm.t22()), std::sqrt(gm.t33())};
}

// A wavelength of more than twice every cell edge leaves all index bounds at 2-theta =
// 180 degrees zero: no reflection of the phase can diffract at any angle.
void check_wavelength_reaches(const crystal::Model& m, int p) {
  const double half = m.radiation().HWLEN1;
  if (!(half > 0.0)) return;
  const auto edges = cell_edges(m, p);
  if (index_bounds(edges, half) != std::array<int, 3>{}) return;
  const double longest = std::max({edges[0], edges[1], edges[2]});
  std::string given = shared::value_line(m, "WLEN");
  if (given.empty()) given = shared::value_line(m, "NTARG");
  refuse_values(m, "The wavelength " + shared::shortest_text(2.0 * half) + given + " is beyond any Bragg angle of phase " +
                       std::to_string(p) + ": it is more than twice the longest cell edge, " +
                       shared::shortest_text(longest) + cell_place(m, p) + ", so no reflection of the phase can diffract");
}

// "5 to 6 degrees": the pattern's range as the user gave it (the data, the simulation
// record), not the generator's window, whose top is widened by the peaks' reach; that
// top is named after it where it differs.
std::string window_text(const crystal::Model& m) {
  const auto& c = m.controls();
  const auto& d = m.pattern_data();
  const auto shown = [](double degrees) { return std::round(degrees * 1e4) / 1e4; };
  const bool range = d.TTMAX > d.TTMIN;
  const double lo = shown(range ? d.TTMIN * shared::kDataRadToDeg : c.TTGMIN);
  const double hi = shown(range ? d.TTMAX * shared::kDataRadToDeg : c.TTGMAX);
  const double top = shown(c.TTGMAX);
  return shared::shortest_text(lo) + " to " + shared::shortest_text(hi) + " degrees" +
         (top > hi ? ", nor above it up to " + shared::shortest_text(top) + " degrees, from where a peak would reach it" : "");
}

}  // namespace

std::string limit_message(const crystal::Model& m, std::string_view text, std::string_view limit) {
  const double ttgmax = std::round(m.controls().TTGMAX * 100.0) / 100.0;
  return std::string(text) + ": " + std::string(limit) +
         "; narrow the 2-theta range (reflections are generated up to 2-theta = " + shared::shortest_text(ttgmax) +
         " degrees)";
}

std::string table_full_message(const crystal::Model& m) {
  return limit_message(m, "The total number of reflections has reached the maximum number",
                       "at most " + std::to_string(shared::kMaxReflections) + " reflections over all phases");
}

void refuse_values(const crystal::Model& m, const std::string& message) {
  if (m.generator().fit_check) throw RefusedValues{message};
  shared::jobend(message);
}

std::string reflection_list_name(int p) { return "hklm.ph" + std::to_string(p); }

int read_hklm(crystal::Model& m, int p, int first) {
  auto& R = m.reflections();
  const std::string num = std::to_string(p);
  const std::string name = reflection_list_name(p);
  const std::string too_many = "Too many reflections have been input from hklm.ph" + num;
  fortio::write(m.listing(), "(//11X,2A)", std::string("Indices and multiplicities have been input from hklm.ph"),
                shared::padded(num, 2));
  // The format line and a line per reflection, with room for lines after the end.
  constexpr fortio::ReadLimits kLimits{shared::kMaxReflections + 1000, fortio::detail::kMaxRecord, std::size_t{64} << 20};
  auto loaded = fortio::RecordFile::load(name, kLimits);
  if (!loaded.file) shared::jobend(shared::bound_message("the reflection list file " + name, loaded, kLimits));
  auto file = std::move(loaded.file);
  std::string line;
  if (!file->next_record(line)) shared::jobend("The reflection list file " + name + " has no format line");
  // The record format: columns 1 to 25 of the first line, interpreted only by the
  // project's own format layer.
  const std::string fmt(shared::trimmed(line.substr(0, std::min<std::size_t>(line.size(), 25))));
  if (const std::string fault = fortio::check_format(fmt); !fault.empty() || fmt.empty()) {
    shared::jobend("Invalid record format \"" + fmt + "\" in the reflection list file " + name +
                    (fault.empty() ? std::string() : ": " + fault));
  }
  const auto bounds = index_bounds(cell_edges(m, p), m.radiation().HWLEN1);
  int e = first;
  if (e > shared::kMaxReflections) shared::jobend(too_many);
  for (int rec = 2;; ++rec) {
    int h = 0, k = 0, l = 0, mult = 0;
    const auto r = fortio::read_formatted(*file, fmt, fortio::InItems(h, k, l, mult));
    if (r.status == fortio::ReadStatus::end_of_file) break;
    if (r.status == fortio::ReadStatus::error) {
      shared::jobend("Bad record " + std::to_string(rec) + " in the reflection list file " + name + ": " + r.message);
    }
    if (h == 0 && k == 0 && l == 0) break;
    // Indices beyond the bounds at 2-theta = 180 degrees have no Bragg angle, and large
    // ones would overflow the integers the equivalent indices are formed with.
    if (std::abs(static_cast<double>(h)) > bounds[0] || std::abs(static_cast<double>(k)) > bounds[1] ||
        std::abs(static_cast<double>(l)) > bounds[2]) {
      shared::jobend("Reflection " + indices_text(h, k, l) + " (record " + std::to_string(rec) +
                     ") in the reflection list file " + name + " lies beyond the index bounds " +
                     indices_text(bounds[0], bounds[1], bounds[2]) + " that phase " + num +
                     " allows at the wavelength " + shared::shortest_text(2.0 * m.radiation().HWLEN1));
    }
    if (mult <= 0) {
      shared::jobend("The multiplicity " + std::to_string(mult) + " of reflection " + indices_text(h, k, l) +
                     " (record " + std::to_string(rec) + ") in the reflection list file " + name + " is not positive");
    }
    // Even merged overlapping forms count far fewer equivalents; a larger count is a
    // fault of the file, and would not fit the 4-byte count the MEM file keeps of it.
    constexpr int kMaxMultiplicity = 1000000;
    if (mult > kMaxMultiplicity) {
      shared::jobend("The multiplicity " + std::to_string(mult) + " of reflection " + indices_text(h, k, l) +
                     " (record " + std::to_string(rec) + ") in the reflection list file " + name +
                     " is larger than " + std::to_string(kMaxMultiplicity) + ", the most a reflection may have");
    }
    R.hold(e);
    R.IH(e) = h;
    R.IK(e) = k;
    R.IL(e) = l;
    R.MULT(e) = mult;
    R.IPHASE(e) = p;
    ++e;
    if (e > shared::kMaxReflections) shared::jobend(too_many);
  }
  return e;
}

namespace {

void add_bijvoet_mates(crystal::Model& m, int p, int first) {
  auto& R = m.reflections();
  const int n = R.NREFL - first + 1;
  if (R.NREFL + n > shared::kMaxReflections) refuse_values(m, table_full_message(m));
  R.hold(R.NREFL + n);
  for (int t = 1; t <= n; ++t) {
    const auto s = ix(first + t - 1), d = ix(R.NREFL + t);
    R.MULT[s] *= 0.5;
    R.IBIJV[d] = 1;
    R.IH[d] = -R.IH[s];
    R.IK[d] = -R.IK[s];
    R.IL[d] = -R.IL[s];
    R.MULT[d] = R.MULT[s];
    R.IPHASE[d] = p;
  }
  R.NREFL += n;
}

// Entry 2j-1 a copy of entry j, entry 2j its K-alpha2 entry, for j = NREFL down to 1.
void add_kalpha2_entries(crystal::Model& m) {
  auto& R = m.reflections();
  const double r12 = m.radiation().R12;
  R.hold(2 * R.NREFL);
  for (int j = R.NREFL; j >= 1; --j) {
    const auto s = ix(j), a = ix(2 * j - 1), b = ix(2 * j);
    for (auto* c : {&R.IH, &R.IK, &R.IL, &R.IBIJV, &R.IPHASE}) (*c)[a] = (*c)[b] = (*c)[s];
    for (auto* c : {&R.DSPAC, &R.SINTL2}) (*c)[a] = (*c)[b] = (*c)[s];
    for (auto* c : {&R.MULT, &R.TWOTH, &R.THETA, &R.XLP}) (*c)[a] = (*c)[s];
    R.KA1REF[a] = 0;
    R.MULT[b] = r12 * R.MULT[a];
    R.KA1REF[b] = 2;
    R.TWOTH[b] = R.THETA[b] = R.XLP[b] = 0.0;
    peakpos(m, 2 * j);
    if (R.DSPAC[b] == 0.0) {
      // No K-alpha2 angle: the entry sorts just after its K-alpha1 entry and keeps
      // DSPAC = 0, which the refresh reports.
      R.TWOTH[b] = std::nextafter(R.TWOTH[a], 10.0);
      R.THETA[b] = 0.5 * R.TWOTH[b];
    }
  }
  R.NREFL *= 2;
}

void per_entry_pass(crystal::Model& m) {
  auto& R = m.reflections();
  const int n = R.NREFL;
  const auto& rel = m.relaxed_reflections();
  auto& sf = m.scattering_factors();
  const int nspec = m.species().NSPEC;
  // The maps are fixed for the job: a fit whose reflection set or cell changes keeps the
  // meaning of its Legendre peak-shift coefficients (NSHIFT 4, 5), and its rewrite, run
  // on the same data, the same map.
  if (R.GENERATION == 0) {
    const auto& d = m.pattern_data();
    if (d.TTMAX > d.TTMIN && d.TTMIN >= 0.0) {
      R.X2TH_ENDS = {d.TTMIN, d.TTMAX};
      R.XTANT_ENDS = {std::tan(0.5 * d.TTMIN), std::tan(0.5 * d.TTMAX)};
    } else {
      R.X2TH_ENDS = {R.TWOTH[1], R.TWOTH(n)};
      R.XTANT_ENDS = {std::tan(R.THETA[1]), std::tan(R.THETA(n))};
    }
  }
  int nrlx_found = 0;
  for (int k = 1; k <= n; ++k) {
    const auto uk = ix(k);
    R.IORDER[uk] = k;
    int partner = 0;
    if (R.KA1REF[uk] != 0) {
      for (int i = k - 1; i >= 1 && partner == 0; --i) {
        const auto ui = ix(i);
        if (R.KA1REF[ui] == 0 && R.IH[ui] == R.IH[uk] && R.IK[ui] == R.IK[uk] && R.IL[ui] == R.IL[uk] &&
            R.IPHASE[ui] == R.IPHASE[uk])
          partner = i;
      }
      R.KA1REF[uk] = partner;
    }
    if (partner != 0) {
      const auto ui = ix(partner);
      for (auto* c : {&R.IHEQ, &R.IKEQ, &R.ILEQ}) c->copy_row(uk, ui);
      R.PHSHFT.copy_row(uk, ui);
      for (int s = 1; s <= nspec; ++s) {
        sf.FATOM(s, k) = sf.FATOM(s, partner);
        sf.FZERO(s, k) = sf.FZERO(s, partner);
        sf.FMFORM(s, k) = sf.FMFORM(s, partner);
      }
    } else {
      eqvhkl(m, k);
      scatf(m, k, R.SINTL2[uk]);
    }
    R.IPK[uk] = 0;
    for (int j = 1; j <= rel.NRLX; ++j) {
      const auto um = ix(j);
      if (rel.IPHRLX[um] == R.IPHASE[uk] && rel.IHRLX[um][0] == R.IH[uk] && rel.IHRLX[um][1] == R.IK[uk] &&
          rel.IHRLX[um][2] == R.IL[uk]) {
        R.IPK[uk] = j;
        if (R.KA1REF[uk] == 0) ++nrlx_found;
        break;
      }
    }
    R.map_angles(k);
  }
  if (nrlx_found != rel.NRLX) refuse_values(m, "Invalid hkl have been input for a relaxed reflection");
}

}  // namespace

void hpsort(std::vector<double>& key, std::vector<int>& idx, int n) {
  for (int i = 1; i <= n; ++i) idx[ix(i)] = i;
  if (n < 2) return;
  for (int i = 2; i <= n; ++i) {
    const double x = key[ix(i)];
    const int xi = idx[ix(i)];
    int j = i;
    while (j > 1 && x > key[ix(j / 2)]) {
      key[ix(j)] = key[ix(j / 2)];
      idx[ix(j)] = idx[ix(j / 2)];
      j /= 2;
    }
    key[ix(j)] = x;
    idx[ix(j)] = xi;
  }
  for (int m = n; m >= 2; --m) {
    const double x = key[ix(m)];
    const int xi = idx[ix(m)];
    key[ix(m)] = key[1];
    idx[ix(m)] = idx[1];
    int j = 1;
    for (;;) {
      int c = 2 * j;
      if (c >= m) break;
      if (c + 1 < m && key[ix(c)] < key[ix(c + 1)]) ++c;
      if (!(key[ix(c)] >= x)) break;
      key[ix(j)] = key[ix(c)];
      idx[ix(j)] = idx[ix(c)];
      j = c;
    }
    key[ix(j)] = x;
    idx[ix(j)] = xi;
  }
}

void bubsrt(std::vector<double>& key, std::vector<int>& idx, int n) {
  for (int i = 1; i <= n; ++i) idx[ix(i)] = i;
  // Insertion by adjacent exchanges: the result of the repeated exchange passes (equal
  // keys keep their order) without their repeated full sweeps.
  for (int i = 2; i <= n; ++i) {
    for (int j = i; j > 1 && key[ix(j - 1)] > key[ix(j)]; --j) {
      std::swap(key[ix(j - 1)], key[ix(j)]);
      std::swap(idx[ix(j - 1)], idx[ix(j)]);
    }
  }
}

// Puts a column into the sort order IORDER.
template <class T>
void permute(const crystal::Model& m, std::vector<T>& x) {
  const auto& R = m.reflections();
  std::vector<T> w(ix(R.NREFL + 1));
  for (int i = 1; i <= R.NREFL; ++i) w[ix(i)] = x[ix(R.IORDER(i))];
  for (int i = 1; i <= R.NREFL; ++i) x[ix(i)] = w[ix(i)];
}

void permi(const crystal::Model& m, std::vector<int>& x) { permute(m, x); }
void permr(const crystal::Model& m, std::vector<double>& x) { permute(m, x); }

std::vector<ListedEntries> enumerate_reflections(crystal::Model& m, std::span<const int> nspgr) {
  auto& R = m.reflections();
  const auto& ctl = m.controls();
  const auto& rad = m.radiation();
  auto& g = m.generator();
  R.NREFL = 0;
  g.NGTOT = 0;
  int operations = 1;
  for (int p = 1; p <= ctl.NPHASE; ++p) operations = std::max(operations, m.phases()[ix(p)].NS);
  R.set_operations(operations);
  std::vector<ListedEntries> from_files;
  for (int p = 1; p <= ctl.NPHASE; ++p) {
    const auto& ph = m.phases()[ix(p)];
    const shared::SymTensor& gm = m.metric().GMET[ix(p)];
    const auto [a, b, c] = cell_edges(m, p);
    g.CELPAR = {a, b, c, std::acos(gm.t23() / (b * c)) * shared::kRadToDeg, std::acos(gm.t13() / (c * a)) * shared::kRadToDeg,
                std::acos(gm.t12() / (a * b)) * shared::kRadToDeg};
    g.KPHASE = p;
    g.NSG = nspgr[ix(p)];
    const bool r_on_hex = (ph.LAUEG == 9 || ph.LAUEG == 11) && !ph.SPGSYM.empty() && ph.SPGSYM[0] == 'R';
    g.ISETNG = ph.LAUEG == 3 || r_on_hex ? 2 : 0;
    const int first = R.NREFL + 1;
    check_wavelength_reaches(m, p);
    R.FROM_LIST[ix(p)] = !g.fit_check && std::filesystem::exists(reflection_list_name(p));
    if (R.FROM_LIST[ix(p)]) {
      R.NREFL = read_hklm(m, p, first) - 1;
      from_files.push_back({p, first, R.NREFL});
    } else {
      refset(m);
    }
    // Every later stage reads the phase's entries from its first one on.
    if (R.NREFL < first)
      refuse_values(m, "No reflection of phase " + std::to_string(p) + " (" + std::string(shared::trimmed(ph.PHNAME)) +
                     ") lies in the 2-theta window " + window_text(m) +
                     (from_files.empty() || from_files.back().phase != p
                          ? cell_place(m, p)
                          : " (the reflections of the file hklm.ph" + std::to_string(p) + ")"));
    for (int e = first; e <= R.NREFL; ++e) R.IBIJV(e) = 0;
    if (ph.LPAIR == 1 && ctl.NMODE <= 3) add_bijvoet_mates(m, p, first);
  }
  if (rad.R12 > 0.0 && 2 * R.NREFL > shared::kMaxReflections) {
    refuse_values(m, limit_message(m, "The number of reflections has reached the maximum value",
                                 "at most " + std::to_string(shared::kMaxReflections / 2) +
                                     " reflections with a K-alpha2 entry each"));
  }
  return from_files;
}

void complete_table(crystal::Model& m, const std::vector<ListedEntries>& from_files) {
  auto& R = m.reflections();
  const auto& ctl = m.controls();
  const auto& rad = m.radiation();
  for (int k = 1; k <= R.NREFL; ++k) {
    R.KA1REF(k) = 0;
    R.TWOTH(k) = R.THETA(k) = R.XLP(k) = 0.0;
    peakpos(m, k);
  }
  // A reflection the user listed must have a Bragg angle: peakpos leaves d = 0 when it
  // has none (its d below half the wavelength), which no later step could use.
  for (const auto& f : from_files)
    for (int e = f.first; e <= f.last; ++e)
      if (R.DSPAC(e) == 0.0)
        shared::jobend("Reflection " + std::to_string(R.IH(e)) + " " + std::to_string(R.IK(e)) + " " +
                       std::to_string(R.IL(e)) + " of the reflection list file hklm.ph" + std::to_string(f.phase) +
                       " has no Bragg angle at the wavelength of the job");
  if (rad.R12 > 0.0) add_kalpha2_entries(m);
  hpsort(R.TWOTH, R.IORDER, R.NREFL);
  for (auto* c : {&R.IH, &R.IK, &R.IL, &R.IBIJV, &R.IPHASE, &R.KA1REF}) permi(m, *c);
  for (auto* c : {&R.MULT, &R.DSPAC, &R.SINTL2, &R.THETA, &R.XLP}) permr(m, *c);
  per_entry_pass(m);
  ++R.GENERATION;
  R.COMPLETE_TOP = ctl.TTGMAX;
  for (int p = 1; p <= ctl.NPHASE; ++p) R.COMPLETE_GREC[ix(p)] = m.metric().GREC[ix(p)];
}

void genref(crystal::Model& m, std::span<const int> nspgr) { complete_table(m, enumerate_reflections(m, nspgr)); }

}  // namespace crystal
