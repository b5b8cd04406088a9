// The observed powder pattern: the intensity file (command-line position 2) in the
// layout its first line names, the instrument data blocks with counter numbers or
// standard deviations and the weights made from them, and the excluded 2-theta regions.
//
// Points are 1-based (slot 0 unused); 2-theta is in degrees while reading and in
// radians in XOBS once rdint is done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shared/fortio/records.hpp"

namespace pattern {

class Model;

// The open intensity file: its records, positioned like a sequential unit, and its
// name for the messages of a stop.
struct IntensityFile {
  fortio::RecordFile records;
  std::string name;
  std::string failure;  // what intrd could not read, for the listing
  std::vector<std::size_t> line_of;  // the line of point i where each line holds one point
  std::string layout;                // the layout the file is read in, for messages ("GENERAL")
  int short_point = 0;               // the first point whose line gave no intensity (free format)
};

// Reads the intensity file into XOBS (radians) and YOBS, sets DSTEP (radians), INTFMT
// and WEIGHT (WEIGHT(1) = 0 when the file carries no weights), drops the points inside
// the excluded regions when NEXC is 1, and returns the number of points kept. START
// receives the start angle (degrees) of the *CLASS and D1A/D2B/D20/VSCT layouts and is
// left alone otherwise.
int rdint(Model& m, double& START, double& DSTEP, int NEXC, std::vector<double>& XOBS, std::vector<double>& YOBS);

// The free-format layout: an optional header "NP, first 2-theta, step" followed by NP
// intensities, or one "2-theta intensity" pair per line; lines beginning with "*" are
// comments. Returns the number of points, 0 when the data cannot be read, or minus the
// count when it exceeds MAXNP - 2. DSTEP in degrees. X and Y grow with the points read
// (one zero slot behind the last).
int intrd(const pattern::Model& m, IntensityFile& file, int MAXNP, double& DSTEP, std::vector<double>& X, std::vector<double>& Y);

// The data block of the instrument layouts (BT-1, VSCT, OVLP, FVFM, HB-4, D1A, D2B,
// D20), read from the current position of `file`: intensities with counter numbers or
// standard deviations, which become the weights. NP is the number of points (given for
// BT-1); STEP and START (degrees) place the points of the layouts without 2-theta
// values.
void multdt(const pattern::Model& m, IntensityFile& file, std::vector<double>& X, std::vector<double>& Y, std::vector<double>& WEIGHT,
            int& NP, double STEP, double START, const std::string& INTFMT);

// Refuses points that no weight or profile can use, in the order of the points: a
// value that is not a number, a zero intensity, a 2-theta that is not above the one
// before (named with its line where each line holds one point), and a count that is
// negative where the weights are 1/y (WEIGHT(1) = 0), or a negative weight where the
// file gives them.
void check_points(const IntensityFile& file, const std::vector<double>& X, const std::vector<double>& Y,
                  const std::vector<double>& WEIGHT, int np);

// The stop for a value that cannot be read: names the file and the line.
[[noreturn]] void bad_line(const std::string& file, std::size_t line, const std::string& what);

// True when 2-theta (degrees) lies inside one of the excluded regions, each widened by
// 1e-6 degree on both sides. The caller applies it only when NEXC is 1.
bool in_excluded_region(const Model& m, double two_theta);

}  // namespace pattern
