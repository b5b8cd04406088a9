// The space group of a phase: from the space-group database by its code on the phase
// line ("I-62", "A-15-3"), or from user-given symmetry lines of the control input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/fortio/records.hpp"

namespace crystal {

class Model;

// Fills the space-group entries of phase `iphase` (NSPGR, NSETT, LAUEG, NCENTR, NS,
// SPGSYM, ICOND, the operations) from the 7-character space-group code `spg`, reading
// the phase's LSPSYM. With LSPSYM = 2 the conditions and operations come from the
// control input, and the user's condition lines (40 characters each) are returned
// for the echo; otherwise the result is empty. Every failure ends the job.
std::vector<std::string> inttbl(crystal::Model& m, std::string_view spg, int iphase);

// The database file of the code's volume letter: spgri for "I", spgra
// otherwise, read from the directory named by VORNIK.
fortio::RecordFile openspgr(std::string_view spg);

// Operation `iop` of phase `iphase` from its text ("-x+1/2,y,-z"; 20 characters):
// the component texts, the rotation rows and the translation. A text that does not
// follow the operation syntax ends the job.
void decode(crystal::Model& m, std::string_view text, int iop, int iphase);

}  // namespace crystal
