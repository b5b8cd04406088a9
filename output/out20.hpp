// The pattern file for plotting (command-line position 4) after a refinement: the
// observed and calculated pattern, the background and the reflection positions in the
// layout NPAT chooses.
#pragma once

#include <string>
#include <vector>

#include "pattern/measured.hpp"

namespace output {

class Model;

// Writes the plot file in layout NPAT: 2 runs of counts and integer intensities with the
// reflection positions and phase numbers; 3 the reflection positions of each phase and
// the pattern resampled onto the grid of the outside file fort.7; 4 one line per point
// with the reflections of each phase beside it; 5 the IGOR Pro waves and commands,
// appended to the head the final reliability-factor report wrote. NPAT outside 2 to 5
// stops the job before anything is written.
//
// The view's XOBS (2-theta, radians), YOBS and YCAL hold points 1..NPTS; DSTEP is the step width
// (radians), NREFL the size of the reflection table, `title` the first line of the
// control input, A the parameter vector (for the calculated values of layout 3) and
// `exclsw` 1 when the control input lists excluded regions. No argument and no table of
// the job is changed: layout 3 resamples into arrays of its own.
void out20(output::Model& m, const pattern::MeasuredView& d, double DSTEP, int NREFL, const std::string& title,
           const std::vector<double>& A, int exclsw);

// The driver entry of the main program: the job's point arrays, step, table and title.
void out20_job(output::Model& m);

// Reads the grid file of layout 3 (fort.7) as the plot file will, and stops with the
// same messages when it is missing or unusable: the job sequence calls it before the
// work, so that a fault is found before a refinement, not after it.
void check_grid_file(const output::Model& m);
// Stops before the work when an observed intensity cannot be given in its column of the
// plot file's layout (NPAT 2, 4 or 5): the file is read by another program column by
// column, so its layout stays as it is, and the message names the value and its point.
void check_plot_counts(const output::Model& m);

inline constexpr const char* kGridFile = "fort.7";  // the default file of unit 7

}  // namespace output
