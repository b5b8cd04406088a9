// The records of the control input whose values may be given as NAME = value lines.
// Each record's names are written once, here: its reader's description of it, the check
// of the lines that give it, and the number of values it reads all come from them.
//
// The readers take values by position, so a name is a label the user chooses. Only a
// name that belongs to one of these records is checked: given where another value is
// read, it is the sign of lines read for one another (a block laid out for another
// NBEAM, two lines swapped), and the job stops naming the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shared {

struct NamedRecord {
  std::string_view title;  // what the record is ("the X-ray record")
  // One name per value, in order, separated by blanks: "NC|NCONS" accepts either name,
  // "NFPX(1)" is the value of NFPX its bracket names.
  std::string_view names;
  std::string_view note = {};  // shown in brackets after the names

  // Calls f with the name of each value in order ("NC|NCONS", "NFPX(1)") and returns how
  // many there are: the one split of `names`, for the readers' count at compile time and
  // for the checks of the lines at run time.
  template <class F>
  constexpr std::size_t each_name(F&& f) const {
    constexpr auto npos = std::string_view::npos;
    std::size_t n = 0;
    for (std::size_t i = 0; (i = names.find_first_not_of(' ', i)) != npos; ++n) {
      const std::size_t e = names.find(' ', i);
      f(names.substr(i, e == npos ? npos : e - i));
      i = e == npos ? names.size() : e;
    }
    return n;
  }

  // The number of values the record reads.
  constexpr std::size_t size() const {
    return each_name([](std::string_view) {});
  }
};

// "the X-ray record NTARG R12 CTHM NSURFR NTRAN", "the neutron record WLEN RADIUS DENSITY
// (a negative DENSITY is -MUR)": the record as messages name it, each alternative of a
// name shown by its first spelling.
std::string describe(const NamedRecord& record);

// Whether `name` (as an assignment line gives it) is the name of a value of any record
// below.
bool names_a_record_value(std::string_view name);

namespace records {

inline constexpr NamedRecord kRunSwitches{"the run-switch record", "NBEAM NMODE NPRINT"};
inline constexpr NamedRecord kNeutron{"the neutron record", "WLEN|WLEN1 RADIUS DENSITY", "a negative DENSITY is -MUR"};
inline constexpr NamedRecord kXray{"the X-ray record", "NTARG R12 CTHM NSURFR NTRAN"};
inline constexpr NamedRecord kSlit{"the NTRAN = 1 record", "DSANG RGON SWIDTH"};
inline constexpr NamedRecord kTransmission{"the NTRAN = 2 record", "PCOR SABS"};
inline constexpr NamedRecord kCylinder{"the NTRAN = 3 record", "MUR"};
inline constexpr NamedRecord kSynchrotron{"the synchrotron record", "WLEN|WLEN1 PCOR CTHM MUR"};
inline constexpr NamedRecord kProfile{"the profile-function record", "NPRFN"};
inline constexpr NamedRecord kAsymmetry{"the asymmetry-model record", "NASYM"};
inline constexpr NamedRecord kShift{"the peak-shift record", "NSHIFT"};
inline constexpr NamedRecord kRelaxed{"the relaxed-reflection record", "NCUT"};
inline constexpr NamedRecord kExcluded{"the excluded-region record", "NEXC"};
inline constexpr NamedRecord kBackground{"the background record", "NBKGD"};
inline constexpr NamedRecord kPlotLayout{"the plot-file record", "NPAT"};
inline constexpr NamedRecord kCutoff{"the cut-off record", "PC"};
inline constexpr NamedRecord kStartValues{"the Le Bail start-value record", "NSFF"};
inline constexpr NamedRecord kMultiplicity{"the start-estimate record", "INCMULT CHGPC"};
inline constexpr NamedRecord kConstant{"the read-intensity record", "NCONST"};
inline constexpr NamedRecord kMethod{"the method record", "NLESQ NESD"};
inline constexpr NamedRecord kCycles{"the cycle record", "NAUTO NCYCL CONV NCONV NC|NCONS T FINC"};
inline constexpr NamedRecord kDirections{"the conjugate-direction record", "MITER STEP ACC"};
inline constexpr NamedRecord kDirectionsPenalty{"the conjugate-direction record", "MITER STEP ACC NC|NCONS T"};
inline constexpr NamedRecord kOutputs{"the output-file record", "NUPDT NFR NMEM NDA"};
inline constexpr NamedRecord kFourier{"the Fourier-file record", "NFPX(1) NFPX(2) NFPX(3) TSCAT"};
inline constexpr NamedRecord kMem{"the MEM-file record",
                                  "TITMEM MEED(1) MEED(4) MEED(5) MEED(6) MEED(7) MEED(8) EPSD TSCAT1 TSCAT2"};

// Every record above: the names a value may be checked against.
inline constexpr const NamedRecord* kAll[] = {
    &kRunSwitches, &kNeutron,  &kXray,         &kSlit,       &kTransmission, &kCylinder,    &kSynchrotron,
    &kProfile,     &kAsymmetry, &kShift,       &kRelaxed,    &kExcluded,     &kBackground,  &kPlotLayout,
    &kCutoff,      &kStartValues, &kMultiplicity, &kConstant, &kMethod,       &kCycles,      &kDirections,
    &kDirectionsPenalty, &kOutputs, &kFourier, &kMem};

}  // namespace records

}  // namespace shared
