// The sections of the control input that the main program reads itself.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "shared/job_arrays.hpp"
#include "shared/params.hpp"
#include "shared/symtensor.hpp"

namespace control {

class Model;


// Title, NBEAM NMODE NPRINT and the radiation block.
void read_title_and_radiation(control::Model& m);
// The mu R of a neutron job's cylinder that the absorption correction computed from
// RADIUS and DENSITY: refused, as a MUR given beyond it is, above the range of the
// correction's form.
void check_computed_mur(const control::Model& m);

// Chemical species (with the atomic data and the virtual atoms), NSPEC and the table of
// magnetic form-factor coefficients.
void read_species(control::Model& m);

// The phase lines up to "}" with their space groups and listing lines; then NPRFN with
// NASYM or NSHIFT, and CENFAC of every phase.
void read_phases(control::Model& m);

// Checks of the parameter block against the phases and the mode, right after the sites
// of the last phase are set up: refined structure parameters, the codes cleared in
// modes 2 to 6, and the number of parameters.
void check_parameter_block(control::Model& m);

// Preferred-orientation parameters of every phase against NPROR and NMODE.
void check_preferred_orientation(const control::Model& m);

// ---- Values of the control input that no later step can use (control/value_checks.cpp) ----

// "NAME = value in RECORD of the control input FILE", for a message about a value.
std::string control_value(const control::Model& m, std::string_view name, double value, std::string_view record);
// Stops with that text and the reason: "... is not positive", followed by the line the
// value came from, found under `key` (the value's name in its record; `name` when
// empty).
[[noreturn]] void refuse_control_value(const control::Model& m, std::string_view name, double value, std::string_view record,
                                       std::string_view reason, std::string_view key = {});
// Lattice constants and occupancies (stopping when negative) and isotropic
// displacement parameters (a warning when negative) of every phase, as read.
void check_parameter_values(const control::Model& m);
// The occupancy g of every site, once the site symmetry gives its multiplicity neq: g
// and the atoms of the site in the cell, neq x g, within the listing's fields (a stop
// naming the site's line).
void check_site_occupancies(const control::Model& m);
// Whether the edit descriptor `edit` (as "F5.2") that the listing gives a value in
// prints v as a number, not as asterisks.
bool listing_prints(std::string_view edit, double v);
// The cell of every phase (A in the units of the control input) against its crystal
// system: a tied length or angle (b = a, gamma = 120) within a relative 1e-4 of the
// value the system gives it is set to that value (in A and A0, with a line in the
// listing naming both values, and the metric tensors rebuilt); one further off
// stops, naming its parameter line. The cell, once the equalities of its crystal system
// are imposed as the refinement will hold it, without a positive volume stops too.
void check_tied_cells(control::Model& m);
// The cell a, b, c, alpha, beta, gamma of phase p (input units), with its metric tensor
// `g` and det g = V²: a cell of no volume, one so flat that its metric is near singular,
// one with a lattice translation shorter than any crystal has, or one whose lengths or
// volume the listing cannot print stops the job, naming the parameter line.
void refuse_degenerate_cell(const control::Model& m, int p, const std::array<double, 6>& cell,
                            const shared::SymTensor& g, double det);
// A cell angle that the crystal system of its phase holds (90, or 120 on hexagonal
// axes) given code 1 stops the job, naming every such angle with its parameter line, as
// a value its site's symmetry holds does: refined, it would leave the system's metric.
void refuse_refined_held_angles(const control::Model& m);

// ---- From the pattern sections to the end of the job (routines of other subsystems
// are reached through m.drivers(), control/dispatch.hpp) ----

// NCUT and the 2-theta ranges of the relaxed reflections.
void read_relaxed_ranges(control::Model& m);
// Unless simulating: excluded regions, the intensity data (with the maximum-entropy
// result in modes 2 and 3), NBKGD and the background it names.
void read_observed_pattern(control::Model& m);
// NPAT, the 2-theta range (read in simulation, from the data otherwise), plot options,
// the background abscissa.
void read_pattern_range(control::Model& m);
// Per-point correction factors; the per-point record when NBKGD is 1.
void point_corrections(control::Model& m);
// PC and the 2-theta window of the reflection generation.
void read_generation_window(control::Model& m);
// CHGPC and NCONST reset; in mode 4 the Le Bail start controls and the structure-factor file.
void read_lebail_controls(control::Model& m);
// All of the above in their order: the job sequence from NCUT to the reflection table.
void run_pattern_sections(control::Model& m);

// Refinement controls: NLESQ NESD (MITER = 5 after them).
void read_method_controls(control::Model& m);
// NLESQ 0 or 1: NAUTO NCYCL CONV NCONV NC T FINC, the cycle lists, MITER STEP ACC for
// NAUTO 3, the restraints.
void read_lesq_controls(control::Model& m);
// NLESQ 2: MITER STEP ACC NC T and the restraints.
void read_condir_controls(control::Model& m);

// Output controls NUPDT NFR NMEM NDA, with the Fourier and MEM file records; returns
// their echo, which the listing shows after the refinement.
std::string read_output_controls(control::Model& m);
// Every output position the job will write, named and able to take its file: checked
// once the controls are read and before the work starts, so that no result is lost to
// a missing or unwritable name at the end.
void check_outputs(control::Model& m);
// Mass attenuation coefficients and effective particle radii of the quantitative analysis.
void read_quantitative_controls(control::Model& m);
// Every record the job reads for what it does after its work, read and checked before
// the work starts, so that a mistake there stops the job at once rather than after a
// refinement: the output controls with the Fourier and MEM records (not in simulation),
// then, once the output positions are checked, the quantitative analysis's records and
// the drawing settings (these left in place for the drawing file's writer). Returns
// the echo of the output controls, which the listing shows after the refinement.
std::string read_closing_records(control::Model& m);

// The work of the chosen mode once the reflection table exists: refinement, outputs
// and the normal end, whose exit status it returns (every other end is a jobend).
[[nodiscard]] int run_mode(control::Model& m);

}  // namespace control
