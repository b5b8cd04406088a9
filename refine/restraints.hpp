// Distance and bond-angle restraints: the restraint block of the control input and the
// distance/angle listing that says which atoms each restrained item joins (read once
// per job), the distance and the angle in a phase's metric, the penalty term of one
// restraint and its Gauss-Newton contribution to the normal equations.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "refine/restraint_tables.hpp"

namespace refine {

class Model;

// The lattice translation of translation index q = 0..124 of a symmetry code (every
// translation with components -2..2 once, in the listing program's numbering).
inline constexpr int kMaxTranslationIndex = 124;
const std::array<int, 3>& lattice_translation(int q);

// Reads the restraint lines of the control input from the current read position up to
// the line beginning with "}", echoes them, sets NCONS to their number and reads the
// distance/angle listing (dstlist). Called once, when NC is 1.
void inpcon(Model& m);

// Reads the distance/angle listing of command-line position 8: the restraint phase, the
// symmetry operations and the item lines of the restrained distances and angles, then
// the parameter number of every site's x in the restraint phase. Every number taken from
// the listing is checked; a bad one stops the job naming its line.
void dstlist(Model& m);

// The same on a listing already in memory (`name` for the messages).
void dstlist_lines(Model& m, const std::vector<std::string>& lines, std::string_view name);

// Distance between two fractional positions in the metric of phase p.
using Frac = std::array<double, 3>;
double distan(const Model& m, const Frac& a, const Frac& b, int p);

// Angle a-b-c at b, degrees, in the metric of phase p. A cosine that rounding carries
// past +-1 is taken as +-1; a leg of length 0 stops the job.
double bangle(const Model& m, const Frac& a, const Frac& b, const Frac& c, int p);

// The current distance or angle of restraint l for the parameters A (1-based).
double restraint_value(const Model& m, int l, const std::vector<double>& A);

// Penalty term t = min(DEVDA - |v - EXPCTD|, 0) / sqrt(v) of restraint l for A.
double rstone(const Model& m, int l, const std::vector<double>& A);

// Adds T grad t grad t' to the packed normal matrix NORMAT (element (m', m), m' <= m, at
// m(m - 1)/2 + m', 1-based) and -T t grad t to RHS (1-based, by variable number) for
// every restraint outside its band; grad t is taken by central differences over the
// coordinates that enter the restraint and carried to the refined variables through the
// linear constraints. A is not changed.
void rstrnt(const Model& m, std::vector<double>& NORMAT, std::vector<double>& RHS, const std::vector<double>& A,
            int NPAR);

}  // namespace refine
