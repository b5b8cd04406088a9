// The reflection table: every Bragg reflection of every phase of the job, held column
// by column, entry k = 1..NREFL (slot 0 unused), sorted by 2-theta once generated.
// The pattern model keeps its own per-reflection columns parallel to these.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

#include "shared/phases.hpp"
#include "shared/symtensor.hpp"
#include "shared/vec1.hpp"

namespace shared {

inline constexpr int kMaxReflections = 20000;

// A column whose entry is a row of values, slot 0 of each row unused like the table's
// own entry 0: `rows[k][i]`. Every row is as wide as the widest the job needs (for the
// reflection table, the most operations of its phases plus 1), not the limit's: the
// rows are written and read entry after entry, so a narrow row is fewer pages to touch
// and fewer lines to read.
template <class T>
class RowColumn {
 public:
  RowColumn() = default;
  explicit RowColumn(std::size_t width) : width_(width) {}

  T* operator[](std::size_t k) { return v_.data() + k * width_; }
  const T* operator[](std::size_t k) const { return v_.data() + k * width_; }
  // Entry k, checked against the length like a table's other columns.
  T* operator()(int k) { return (*this)[checked(k)]; }
  const T* operator()(int k) const { return (*this)[checked(k)]; }

  std::size_t size() const { return rows_; }
  std::size_t width() const { return width_; }
  // `n` rows; new ones zero.
  void resize(std::size_t n) {
    v_.resize(n * width_, T{});
    rows_ = n;
  }
  void reserve(std::size_t n) { v_.reserve(n * width_); }
  // Every row zero, at the present length.
  void zero() { std::fill(v_.begin(), v_.end(), T{}); }
  void copy_row(std::size_t to, std::size_t from) {
    std::copy_n(v_.begin() + static_cast<std::ptrdiff_t>(from * width_), width_,
                v_.begin() + static_cast<std::ptrdiff_t>(to * width_));
  }
  // Rows of `width` values from now on, the values of the present rows kept up to the
  // narrower of the two widths.
  void set_width(std::size_t width) {
    if (width == width_) return;
    std::vector<T> w(rows_ * width, T{});
    const std::size_t keep = std::min(width, width_);
    for (std::size_t k = 0; k < rows_; ++k)
      std::copy_n(v_.begin() + static_cast<std::ptrdiff_t>(k * width_), keep,
                  w.begin() + static_cast<std::ptrdiff_t>(k * width));
    v_ = std::move(w);
    width_ = width;
  }

 private:
  std::size_t checked(int k) const {
    if (k < 0 || static_cast<std::size_t>(k) >= rows_) [[unlikely]]
      index_out_of_range(k, rows_);
    return static_cast<std::size_t>(k);
  }

  std::vector<T> v_;
  std::size_t rows_ = 0;
  std::size_t width_ = kMaxOperations + 1;
};

struct Reflections {
  template <class T>
  using Column = Vec1<T>;

  int NREFL = 0;   // valid entries 1..NREFL
  // Phase p's entries came from its reflection-list file (not from the generator, whose
  // window the fit's evaluations follow): set by the generator for each phase it lists.
  std::array<bool, kMaxPhases + 1> FROM_LIST{};
  // Where the table is known to hold every reflection a fresh generation would: the
  // upper end of the generation window (degrees) and each phase's reciprocal metric at
  // the generation, or at the last evaluation that found no reflection missing. A
  // reflection not in the table lies outside the window there.
  double COMPLETE_TOP = 0.0;
  std::array<SymTensor, kMaxPhases + 1> COMPLETE_GREC{};
  // The reflections outside the window at COMPLETE_TOP and COMPLETE_GREC whose d lies
  // within FRINGE_DMIN..FRINGE_DMAX (angstroms), as (phase, h, k, l): those that a small
  // move of the window or of the cells can bring in. With them a later check decides
  // without the generator whether such a move changes the set. FRINGE_KNOWN false: no
  // list for this reference.
  bool FRINGE_KNOWN = false;
  double FRINGE_DMIN = 0.0, FRINGE_DMAX = 0.0;
  std::vector<std::array<int, 4>> FRINGE;
  // Counts the generations of the table: values kept by entry number belong to one.
  int GENERATION = 0;
  // The ends of the maps of 2-theta and tan theta onto [-1, 1] (X2TH, XTANT): the
  // data's 2-theta range (TTMIN, TTMAX) where the job has a pattern, else the first
  // generation's table's first and last entries; a later generation keeps them. A
  // rewritten control input run on the same data has the same map.
  std::array<double, 2> X2TH_ENDS{}, XTANT_ENDS{};
  // Entry k's X2TH and XTANT from its angles (the generator's pass, and peakpos as the
  // cell is refined): the arguments of the Legendre peak shifts (NSHIFT 4, 5) follow the
  // cell, so that the shifts at a fit's values are those a fresh start at them computes.
  // Ends not yet set (a table before its first map, or one set up by hand) leave them.
  void map_angles(int k) {
    if (X2TH_ENDS == std::array<double, 2>{} && XTANT_ENDS == std::array<double, 2>{}) return;
    const auto K = static_cast<std::size_t>(k);
    X2TH[K] = on_ends(X2TH_ENDS, TWOTH[K]);
    XTANT[K] = on_ends(XTANT_ENDS, std::tan(THETA[K]));
  }
  // x mapped linearly from [ends[0], ends[1]] onto [-1, 1]; 0 for an empty range (a table
  // of one reflection without a pattern).
  static double on_ends(const std::array<double, 2>& ends, double x) {
    if (ends[1] == ends[0]) return 0.0;
    return (x - (ends[1] + ends[0]) * 0.5) * (2.0 / (ends[1] - ends[0]));
  }

  Column<int> IH, IK, IL;     // Miller indices
  Column<double> MULT;        // multiplicity, with the K-alpha2 and Bijvoet factors
  Column<int> IPHASE;         // phase 1..NPHASE
  Column<int> KA1REF;         // 0, or the K-alpha1 entry of a K-alpha2 entry
  Column<int> IBIJV;          // 1 for a Bijvoet mate
  Column<double> TWOTH;       // 2-theta, radians
  Column<double> THETA;       // theta, radians
  Column<double> SINTL2;      // (sin theta / lambda)**2 = 1 / (4 d**2)
  Column<double> DSPAC;       // d, angstroms; 0 when no Bragg angle exists
  Column<double> XLP;         // Lorentz-polarisation factor
  Column<int> IORDER;         // IORDER[i]: entry with the i-th smallest TWOTH
  Column<double> X2TH;        // 2-theta mapped onto [-1, 1] (map_angles)
  Column<double> XTANT;       // tan theta mapped the same way
  Column<int> IPK;            // relaxed-reflection number, 0 for an ordinary entry

  // Indices of the entry under operation i = 1..NS of its phase, and the phase shift
  // h.t of the operation in cycles: IHEQ[k][i]. Rows of operations() + 1 values.
  RowColumn<int> IHEQ, IKEQ, ILEQ;
  RowColumn<double> PHSHFT;

  // The higher layers' columns kept as long as this table (the pattern model's), set
  // by the owner of the job: hold() lengthens them with it, so that reading them never
  // has to grow them. Called with the new highest entry.
  std::function<void(int)> hold_parallel;

  Reflections();
  // Makes every column long enough for entry k (new entries zero), and the parallel
  // columns of the higher layers with them; the table grows with the job up to its
  // limit, which the callers check with their own messages.
  void hold(int k);
  // Room for entries up to k without writing them (the length stays): a generator that
  // knows how many entries may come stores them without moving the table.
  void reserve(int k);
  // The operations a row of IHEQ .. PHSHFT holds: at least the most of any phase
  // (1..48; 48 until a generator sets it). Changing it keeps the present entries' first
  // operations.
  void set_operations(int n);
  int operations() const { return static_cast<int>(IHEQ.width()) - 1; }
};

}  // namespace shared
