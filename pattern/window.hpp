// Keeping the reflection list and the pattern consistent with each other: the upper
// end of the reflection-generation window from the peak width at the highest angle,
// and the reduction of the pattern to the points that some reflection covers.
#pragma once

#include <array>
#include <compare>
#include <string>
#include <vector>

namespace shared {
struct Reflections;
}

namespace pattern {

class Model;

// What tells the K-alpha1 entries of two tables apart: the reflection (phase, h, k, l),
// and whether it is a Bijvoet mate.
struct EntryKey {
  int phase, h, k, l, mate;
  auto operator<=>(const EntryKey&) const = default;
};
EntryKey entry_key(const shared::Reflections& R, int e);

// Upper 2-theta of the generation window, degrees: TTMAX widened by a multiple of the
// peak width of phase 1 at TTMAX, so that a peak just above the range still reaches
// into it. Stops the job when phase 1's profile parameters (A, 1-based) give a
// negative width there.
double chkfwhm(const Model& m, const std::vector<double>& A);

// What the check of chkfwhm says of the widths of phase 1 at the highest angle (A,
// 1-based) when they are negative there, naming the parameters; empty when they are not.
std::string negative_top_widths(const Model& m, const std::vector<double>& A);

// What a fresh start at A (1-based) would stop on, with the message it would print:
// the widths of phase 1 at the highest angle (negative_top_widths), then a reflection
// set the generator refuses, or a width the profile refuses at any reflection of the
// set a fresh start generates, up to the window's top at A (a phase read from its
// reflection-list file: the table's entries). Empty when a fresh start reads A. The
// job's tables are as they were after the call.
std::string fresh_start_refusal(Model& m, const std::vector<double>& A);

// Whether the reflection set follows the generation window at every evaluation
// (keep_generated_set): not with individual peaks (NMODE 6), whose window follows them,
// nor in a simulation without a pattern, nor for tables that no generation window made.
bool follows_generation_window(const Model& m);

// The reflection set of every evaluation is the one a fresh start at A would generate:
// an entry of a generated phase whose d-spacing at A lies outside the generation window
// at A (TTGMIN, and the upper end chkfwhm gives for A) gets a range beyond the end of
// the data on its side, so that it covers no point; a phase read from its reflection
// list file (Reflections::FROM_LIST) keeps every entry. So the objective of a fit whose
// peaks move across the window's ends, or whose widths move its upper end, is the one
// its rewritten input starts at (in a Rietveld fit regenerate_for_window makes the table
// that set itself, and a reflection from beyond the start's window comes in through
// it). Returns the entries back in the window whose ranges are still the ones beyond
// the data (their profiles were not refreshed): the caller gives them their ranges.
std::vector<int> keep_generated_set(Model& m, const std::vector<double>& A);

// Whether `range` (an entry's TTLIM) is the one beyond the data's end with which
// keep_generated_set marks an entry out of the set.
bool marks_outside(const Model& m, const std::array<double, 3>& range);

// Whether the reflection table was generated again for A. In a Rietveld fit of
// generated phases the table is at every evaluation the one a fresh start at A
// generates (TTGMAX the window's upper end from the widths of phase 1 at A, the cells
// at A): when the window or the cells have moved since the table was last found to be
// that set, the generator runs again, and a set that differs (a reflection come into
// the window, one gone out) replaces the table, whose every per-entry value is then to
// be computed again. A set that agrees leaves the table as it was, as do values a
// fresh start would refuse (no reflection in the window, too many). The metrics of
// the phases must be those of A.
bool regenerate_for_window(Model& m, const std::vector<double>& A);

// Keeps, in order, the points x[1..NSTEP] that lie inside the profile range of some
// reflection, moving XOBS, YOBS and the per-point tables together; returns the new
// count. With NBKGD 0 or 3 every point is kept.
int trimpat(Model& m, int NSTEP, std::vector<double>& XOBS, std::vector<double>& YOBS);

}  // namespace pattern
