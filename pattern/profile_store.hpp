// Profile values kept from one evaluation of the calculated pattern to the next. In a
// refinement most evaluations move only what enters through the intensities or the
// background (scale factors, background, structure, preferred orientation, Le Bail
// intensities): the profile of every reflection at every point is then the one of the
// previous evaluation, and computing it again is most of the cost.
//
// The values are kept together with a copy of everything the profile routine reads (the
// key, see profile_key): a later pass whose inputs are the same bits takes the values
// instead of computing them, which gives the same bits; any change of a profile input
// (a profile parameter, the cell, the zero shift, the wavelength, the reflection list,
// the ranges, the asymmetry settings, the points) makes the inputs differ, and the pass
// computes and keeps the new values. No list of "parameters that move a profile" has to
// be kept in step with the profile routines.
//
// Two kinds of values are kept:
//  - at the data points: per point, the profiles of the reflections whose range holds
//    it, in the order of the walk (ReflectionWalk::covering), for the pattern pass, the
//    point derivatives of reflections whose profile derivatives are not needed, and the
//    Le Bail decomposition;
//  - at the quadrature nodes of the integrated intensities: per reflection, the profile
//    and the product of the point factors at each node in the order the quadrature asks
//    for them.
// Both are bounded (kPointValueLimit, kNodeValueLimit); a job that needs more computes
// as before.
//
// A pass asked for them (PointDerivativesRequest) also keeps, with the point values of the
// axial-divergence TCH profile, its derivatives (kAxialDerivatives): a least-squares
// trial that is accepted is the point of the next normal equations, which then take the
// derivatives computed at the same inputs instead of computing them again. They are
// bounded by derivative_limit and belong to the values' key.
#pragma once

#include <cstddef>
#include <vector>

#include "pattern/asym.hpp"
#include "pattern/profval.hpp"

namespace pattern {

class Model;

// Most profile values kept at the data points (8 bytes each, 128 MiB) and at the
// quadrature nodes (16 bytes each, 128 MiB).
inline constexpr std::size_t kPointValueLimit = std::size_t{1} << 24;
inline constexpr std::size_t kNodeValueLimit = std::size_t{1} << 23;
// Most profile derivatives kept at the data points (8 bytes each, 128 MiB).
inline constexpr std::size_t kPointDerivativeLimit = std::size_t{1} << 24;

struct ProfileStore {
  // Open while a refinement runs (ProfileStoreScope); a closed store keeps nothing.
  bool open = false;
  bool enabled = true;  // false: every pass computes (for comparisons)
  std::size_t point_limit = kPointValueLimit;
  std::size_t node_limit = kNodeValueLimit;

  // Values at the points. Point i (1-based) holds VALUE[BEGIN[i] .. BEGIN[i + 1] - 1];
  // NPOINTS[k] is the number of points in the range of reflection entry k.
  bool valid = false;
  std::vector<double> key, probe;  // inputs of the values; the current inputs (scratch)
  std::vector<std::size_t> BEGIN;
  std::vector<double> VALUE;
  std::vector<int> NPOINTS;

  // The profile derivatives kAxialDerivatives of each point value, kAxialDerivatives.size()
  // per value in the same order (value v's from DERIV[v * size]; the room is kept from
  // pass to pass, so DERIV may be longer). Kept by a pass while derivatives_wanted, for
  // the axial-divergence TCH profile, within derivative_limit (doubles); valid with the
  // values when every one was written.
  bool derivatives_wanted = false;
  bool derivatives_planned = false;  // the pass under way writes DERIV
  bool derivatives_valid = false;
  std::size_t derivative_limit = kPointDerivativeLimit;
  std::vector<double> DERIV;

  // Values at the quadrature nodes: per reflection entry k, (profile, factor product)
  // pairs in the order of the requests; NODES[k] empty for a reflection not kept.
  bool nodes_valid = false;
  std::vector<double> node_key;
  std::vector<std::vector<double>> NODES;
  std::size_t node_count = 0;  // pairs held in NODES

  // The set-ups of every reflection entry's axial-divergence peak (peak_table, profval.hpp)
  // and the cache that lends them to the passes; kept whether the store is open or not
  // (clear leaves them).
  std::vector<AxialPeak> PEAKS;
  PeakCache TABLE;

  // Counts since the store was opened (kept for inspection after it closes).
  long long served = 0;          // point values taken from the store
  long long computed = 0;        // point values computed and kept
  long long nodes_served = 0;    // node values taken from the store
  long long nodes_computed = 0;  // node values computed and kept
  long long derivatives_served = 0;    // point values whose derivatives were taken
  long long derivatives_computed = 0;  // point values whose derivatives were kept

  // Empties the values and keys (open, enabled, the limits, the counts and the peak
  // set-ups stay as they are).
  void clear();
};

// Opens the store for its lifetime, for a refinement: it is emptied at both ends, so a
// job holds the memory only while it refines. The environment variable
// VORNIK_PROFILE_STORE=0 leaves it disabled (every profile computed), to compare results
// and times.
class ProfileStoreScope {
 public:
  explicit ProfileStoreScope(Model& m);
  ~ProfileStoreScope();
  ProfileStoreScope(const ProfileStoreScope&) = delete;
  ProfileStoreScope& operator=(const ProfileStoreScope&) = delete;

 private:
  ProfileStore& store_;
};

// The inputs of every profile value of the reflection table: the profile function and
// its asymmetry switch, per reflection entry the columns profval reads (position, peak
// shifts, widths, mixing, asymmetry set-up, side tables, the axial-divergence
// parameters of its phase), the ranges TTLIM and the 2-theta order IORDER. `room`: the
// entries the caller appends.
void profile_key(const Model& m, const std::vector<double>& A, std::vector<double>& key, std::size_t room = 0);

// The store when it holds the point values for the points X[1..NPTS] and the current
// tables (after update), null otherwise (closed, disabled, a substituted profile
// routine, or other inputs).
const ProfileStore* stored_point_values(Model& m, const std::vector<double>& X, int NPTS,
                                        const std::vector<double>& A);

// While it lives, the point-value passes that compute and keep values keep the profile
// derivatives too, where the store can (see plan_point_values): for an evaluation whose
// point is likely to be the next point of normal equations.
class PointDerivativesRequest {
 public:
  PointDerivativesRequest(Model& m, bool wanted);
  ~PointDerivativesRequest();
  PointDerivativesRequest(const PointDerivativesRequest&) = delete;
  PointDerivativesRequest& operator=(const PointDerivativesRequest&) = delete;

 private:
  ProfileStore& store_;
  bool before_;
};

// Makes the store ready to keep the point values of a pass over X[1..NPTS]: the key of
// the current inputs and the layout of the values (BEGIN, NPOINTS). False (and nothing
// kept) when the store cannot take them: closed, disabled, a substituted profile
// routine, points not in ascending order, a range that is not a number, or more values
// than the limit. After a true return the pass writes every VALUE (and, when
// derivatives_planned, every DERIV: derivatives wanted, the axial-divergence TCH profile,
// within derivative_limit) and then calls keep_point_values.
bool plan_point_values(Model& m, const std::vector<double>& X, int NPTS, const std::vector<double>& A);
// Ends a planned pass: the values are kept for the next passes unless `complete` is
// false (a point whose reflections were not those of the plan).
void keep_point_values(Model& m, bool complete);

// Opens the node values for an integration pass at the current inputs (the factor
// table and the point factors over it included): false when the store takes no part
// (closed, disabled, a substituted profile routine). With true, the values kept for
// these inputs stay (none when the inputs differ from those of the values kept): a
// reflection's integration takes its kept values in the order they were asked for and
// computes, and keeps, the rest.
bool begin_node_values(Model& m, const std::vector<double>& A);

}  // namespace pattern
