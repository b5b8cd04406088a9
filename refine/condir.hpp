// The conjugate-direction refinement of the pattern: the driver that packs the refined
// parameters for the minimiser and restores the parameter vector afterwards, the
// objective it minimises, and the report after each iteration.
#pragma once

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "pattern/measured.hpp"
#include "pattern/window.hpp"

#include "refine/cdobjective.hpp"
#include "refine/model.hpp"

namespace refine {

// A table entry: its reflection, and whether it is the K-alpha2 entry.
using HeldEntry = std::pair<pattern::EntryKey, bool>;

// The augmented objective of the pattern (aoffn) over the job's point arrays. A Le Bail
// fit whose intensities the report re-estimates (NMODE 5, or 4 with NCONST 0) keeps its
// best record; with the intensities held (NMODE 4, NCONST 1) the report changes nothing
// but the constrained parameters, and the fit ends as a Rietveld fit does.
class PatternObjective final : public CdObjective {
 public:
  PatternObjective(Model& m, std::vector<double>& XOBS, std::vector<double>& YOBS, std::vector<double>& YCAL,
                   int NPAR, int NSTEP)
      : m_(m), NPAR_(NPAR), NPTS_(NSTEP), points_{XOBS, YOBS, YCAL, NSTEP, NPTS_} {}
  // The view refers to the objective's own count of the points in use.
  PatternObjective(const PatternObjective&) = delete;
  PatternObjective& operator=(const PatternObjective&) = delete;

  // With refresh 1 and ranges held, every per-reflection quantity follows `full` except
  // the profile ranges: each limit stays at the held point's while the fresh one lies
  // within a tenth of the held range's length of it, and beyond trails the fresh one at
  // that distance (a reflection outside the set keeps its fresh range). Through a new
  // table each reflection keeps the range it was held at; one the iteration has not met
  // takes the trial point's fresh range.
  double value(std::vector<double>& full, int refresh) override;
  // Holds the profile ranges TTLIM as they stand: those of the last evaluation, the
  // report's at the iteration's starting point (for the first iteration, those the start
  // value was computed with).
  void hold_steps() override;
  double penalty() const override;
  double refused_width(const std::vector<double>& full) const override;
  double report(std::vector<double>& full, std::vector<double>& x, CdBest& best) override;
  bool keeps_best() const override;
  // The last least-squares cycle's normal matrix, undamped, when the method follows
  // least-squares cycles (NAUTO 3) over the same variables.
  std::vector<double> start_normal_matrix(double value) override;
  // The normal equations of a least-squares cycle at `full` (restraints included), the
  // profile ranges those of `full` itself.
  bool least_squares_step(std::vector<double>& full, LeastSquaresStep& step) override;
  void refuse_start(double value) override;
  int degrees_of_freedom() const override { return NPTS_ - m_.params().NVAR; }
  void save_model(std::vector<double>& into) const override;
  void restore_model(const std::vector<double>& from) override;

  int NPTS() const { return NPTS_; }

 private:
  Model m_;  // the job whose tables the objective reads and writes
  int NPAR_;
  int NPTS_;  // points in use at the last evaluation
  pattern::Measured points_;
  // The ranges held (1-based by reflection entry; empty: none held).
  std::vector<std::array<double, 3>> held_ranges_;
  // The range held for each reflection met since the ranges were last held, so that a
  // reflection keeps its range through new tables (a reflection new to them takes the
  // range of the point where it came in).
  std::map<HeldEntry, std::array<double, 3>> held_by_entry_;
  int held_generation_ = 0;  // the table generation the held ranges belong to
  // The width the last value was refused for: each of its parameters with its term.
  std::vector<std::pair<int, double>> refused_width_;

  // The objective at `full`, as value() gives it, without the note of a refused width.
  double evaluate(std::vector<double>& full, int refresh);
  // After a new table: the held ranges by its entries, from the reflections met.
  void carry_held_ranges();
};

// Refines A(1..NPAR) (internal units) by the conjugate-direction method with the
// controls MITER, STEP and ACC; MITER 0 prints the headings and changes nothing. On
// return A holds the refined parameters and the per-reflection quantities follow them.
void condir(Model& m, int NPAR, int NSTEP, std::vector<double>& A, std::vector<double>& XOBS,
            std::vector<double>& YOBS, std::vector<double>& YCAL);

// The report after an iteration: re-evaluates the objective at the packed values x
// (unpacked into `full`), keeps the lower of it and `best`, prints ITER, NFUNCT, the
// objective, the reliability factors and (print level 1 or 2) the parameter table,
// applies the constraints to `full`, re-estimates the Le Bail intensities where the mode
// asks for it, and leaves in m.condir_tables().OF the value the minimiser continues from.
// Returns the objective it printed (before the re-estimation).
double prpara(Model& m, std::vector<double>& full, pattern::Measured pts, int NPAR, std::vector<double>& x,
            CdBest& best);

// 1 when parameter i is one of the six lattice constants of a phase with at least one
// refined lattice constant (it moves with the cell even when fixed), else 0.
int refblk(const Model& m, int i);

}  // namespace refine
