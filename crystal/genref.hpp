// The reflection list of the job: generation of every phase's reflections in the
// 2-theta window (or reading them from the phase's hklm.ph file), Bijvoet mates,
// K-alpha2 entries, the sort by 2-theta and the per-entry pass after it.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crystal {

class Model;

// The reflection-list file of phase p, in the working directory.
std::string reflection_list_name(int p);

// Reads the reflection-list file of phase p (hklm.ph1 ... hklm.ph16 in the working
// directory) into the reflection table from entry `first` on; returns the number of the
// entry after the last one read. Every fault of the file ends the job naming it.
int read_hklm(crystal::Model& m, int p, int first);

// " (the cell of phase p: label CELLQ, line N of the control input NAME)", where the
// stops about the reflections a cell gives name it; empty when the label is not found.
std::string cell_place(const crystal::Model& m, int p);

// The stop text of a reflection limit: `text`, then the limit and what a user can do.
std::string limit_message(const crystal::Model& m, std::string_view text, std::string_view limit);
// The stop of a full reflection table.
std::string table_full_message(const crystal::Model& m);

// What the generator throws in its fit-check mode (GeneratorBlock::fit_check) where the
// values it was given (the cells, the window) are ones a fresh start stops on: no
// reflection left in the window, a table past its limit, no cell, a relaxed reflection
// outside the set. `message` is that start's stop. Every other stop ends the job as at
// any time.
struct RefusedValues {
  std::string message;
};
// Stops the job with `message`, or throws RefusedValues in the fit-check mode.
[[noreturn]] void refuse_values(const crystal::Model& m, const std::string& message);

// Builds the reflection table (m.reflections()) of all phases: enumerate_reflections,
// then complete_table. `nspgr` holds the space-group number of each phase (nspgr[p],
// p = 1..NPHASE).
void genref(crystal::Model& m, std::span<const int> nspgr);

// The entries of a phase read from its reflection-list file, first..last.
struct ListedEntries {
  int phase, first, last;
};
// What decides the set: every phase's reflections in the window TTGMIN..TTGMAX (or
// read from its file), with their indices, multiplicities, phases and Bijvoet mates,
// in the order found, without their angles or K-alpha2 entries. Returns the entries
// read from files. Stops as genref does on an empty phase or a full table.
std::vector<ListedEntries> enumerate_reflections(crystal::Model& m, std::span<const int> nspgr);
// The rest of genref on the enumerated entries: angles and d, K-alpha2 entries, the
// sort by 2-theta, and the per-entry pass (equivalent indices, scattering factors,
// relaxed reflections).
void complete_table(crystal::Model& m, const std::vector<ListedEntries>& listed);

// Heap sort of key[1..n] ascending in place; idx[i] returns the former position of the
// value now at i. The exact steps fix the order of equal keys.
void hpsort(std::vector<double>& key, std::vector<int>& idx, int n);
// The same result with a stable exchange sort: equal keys keep their order.
void bubsrt(std::vector<double>& key, std::vector<int>& idx, int n);
// x[i] = old x[IORDER[i]] for i = 1..NREFL.
void permi(const crystal::Model& m, std::vector<int>& x);
void permr(const crystal::Model& m, std::vector<double>& x);

// ---- The reflection generator of one phase ----

inline constexpr int kGeneratorCapacity = 20000;  // NB, counted over the whole job

// Index bounds beyond this do not fit the integers the enumeration and the equivalent
// indices count with; a list reaching them would pass its capacity long before anyway.
inline constexpr double kMaxIndexBound = 1.0E7;

// The largest |h|, |k|, |l| of a reflection whose d is at least dmin in a cell with the
// edges a, b, c: d <= a / |h| in any cell, as a* . a = 1 and b* . a = c* . a = 0. Each
// bound is a / dmin truncated, kMaxIndexBound where that is larger or undefined.
std::array<int, 3> index_bounds(const std::array<double, 3>& edges, double dmin);

struct GeneratorBlock {
  // Phase block.
  int KPHASE = 0;
  int NSG = 0;     // 1..230 space-group number, 231..274 alternative settings
  int ISETNG = 0;  // 2: alternative setting
  std::array<double, 6> CELPAR{};  // a, b, c; alpha, beta, gamma (degrees, radians after reccel)
  double WLGEN = 0.0;
  std::array<int, 15> KCOND{};     // condition code of class c = 1..14
  int ICRSYS = 0, IREGN = 0, ICOMP = 0, IGERR = 0;
  // Reciprocal cell and index limits.
  std::array<double, 6> RCPAR{};   // a*, b*, c*, cos alpha*, cos beta*, cos gamma*
  double DMIN = 0.0, DMAX = 0.0;
  int IHMAX = 0, IKMAX = 0, ILMAX = 0, IHMIN = 0, IKMIN = 0;
  int IHC = 0, IKC = 0, ILC = 0;
  // Generated list, j = 1..NGEN.
  int NGEN = 0;
  int NGTOT = 0;
  std::vector<int> IHG, IKG, ILG, IGORD;
  std::vector<double> DGEN;
  // Storing.
  int KNEXT = 0;
  int MULTG = 0;
  // Laue classes whose equivalences the fixed region and companion tables do not
  // describe (monoclinic with unique axis a, -3 on rhombohedral axes) are generated
  // over a half-space and reduced by the phase's own operations instead.
  bool by_orbits = false;
  // A fit's check of its reflection set (pattern::regenerate_for_window): the listing
  // does not show it (the symmetry conditions are listed at the job's own generation),
  // and every phase is generated (a job with a reflection-list file makes no check).
  bool fit_check = false;
  // Whether a Rietveld fit's reflection set follows the fit (regenerate_for_window):
  // always, but for a benchmark that measures what following it costs.
  bool follow_fit = true;
};

// The driver for phase KPHASE: condition codes, setting, set-up, enumeration, storing.
void refset(crystal::Model& m);
// ICRSYS, IREGN, ICOMP from NSG; lists the conditions.
void setcnd(crystal::Model& m);
// Reciprocal cell, d range and index bounds.
void reccel(crystal::Model& m);
// Enumerates the index region into the generated list.
void hklgen(crystal::Model& m);
// Operation codes: 1, 3, 4 table-full test only; 2 the listing of the symmetry
// conditions (NPRINT = 2); 5 stores the generated list.
void output(crystal::Model& m, int iop);
// Multiplicity of (h, k, l) for generator space-group number nsg.
int ordhkl(int h, int k, int l, int nsg);
// Class code 1..14 of a triple (the single class of the multiplicity table).
int hklclass(int h, int k, int l);
// Whether condition code `code` allows the triple (code 0 and 21 allow all; 14 and 15
// allow all on hexagonal axes, where the storing step applies them).
bool condition_allows(int code, int h, int k, int l, int icrsys);
// The space-group conditions: every class the triple belongs to, with class hkl.
bool passes_conditions(const std::array<int, 15>& kcond, int h, int k, int l, int icrsys);
// User reflection conditions of a phase: 1 allowed, 0 refused.
int tstcnd(int h, int k, int l, int itype, const std::array<std::array<std::array<int, 5>, 4>, 8>& terms,
           const std::array<int, 8>& nterm, int nline);
// Equivalent indices and phase shifts of entry k under its phase's operations.
void eqvhkl(crystal::Model& m, int k);

}  // namespace crystal
