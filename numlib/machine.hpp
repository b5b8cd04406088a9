// Properties of the arithmetic, by index, for the numerical routines.
#pragma once

#include <ostream>

namespace numlib {

class Model;

// Fills the tables on first use (and runs amtest); mode 0 integer, 1 single, any other
// mode double. The index is not checked here: i1mach, r1mach and d1mach check it.
void AMACH(int mode, int i, int& iresult, float& sresult, double& dresult);
int i1mach(int i);     // 1..16
float r1mach(int i);   // 1..5
double d1mach(int i);  // 1..5

// Self-check of double-precision rounding with the relative spacing e, run once by
// AMACH: leaves a nonzero value in test_word and writes a warning line to `out` when
// 1 + e does not behave as a correctly rounded sum should for this e.
void amtest(double& test_word, double e, std::ostream& out);

// The self-check's line, if it warned, in the listing of the job `m`: once per job, at
// its first request for the constants, whichever thread makes it.
void machine_note(const numlib::Model& m);

// The word that tells whether the tables are filled (nonzero after the first call).
// Only AMACH writes it; tests clear it to watch a first call again.
double& amach_test_word();

}  // namespace numlib
