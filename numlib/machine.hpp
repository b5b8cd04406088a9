// Properties of the arithmetic, by index, for the numerical routines.
#pragma once

namespace numlib {

// Fills the tables on first use (and runs amtest); mode 0 integer, 1 single, 2 double.
void AMACH(int mode, int i, int& iresult, float& sresult, double& dresult);
int i1mach(int i);     // 1..16
float r1mach(int i);   // 1..5
double d1mach(int i);  // 1..5

}  // namespace numlib
