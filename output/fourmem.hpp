// The observed structure factors of one phase for a Fourier synthesis (text file,
// command-line position 5) and the observed data of one phase for a maximum-entropy
// analysis (framed binary records, position 7), with the grouping of reflections of
// that phase whose d spacings nearly coincide.
#pragma once

#include <array>

namespace output {

class Model;

// Groups the overlapped reflections of the MEM phase (status 4), writes the files the
// controls NFR and NMEM ask for, and returns NEXCLD, NWEAK, NHIEND (reflections of the
// whole table with status 1, 2, 3) and NGRP (groups formed). Both files are built in
// full before either is written.
//
// The MEM file announces exactly the records that follow: NOBS counts the single
// records and NUNOBS the unobserved ones. A Bijvoet mate never gets a record of its
// own: its partner's record stands for the pair (its multiplicity is doubled for an
// acentric X-ray phase), so mates are kept out of the groups as well.
std::array<int, 4> fourmem(output::Model& m);

// Stops before the work when a value the control input gives for the head of the
// Fourier file (TSCAT) does not fit its field there.
void check_fourier_head(const output::Model& m);

}  // namespace output
