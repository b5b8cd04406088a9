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

  // The number of values the record reads.
  constexpr std::size_t size() const {
    std::size_t n = 0;
    bool in_word = false;
    for (const char c : names) {
      if (c != ' ' && !in_word) ++n;
      in_word = c != ' ';
    }
    return n;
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

inline constexpr NamedRecord kRunSwitches{"the record", "NBEAM NMODE NPRINT"};
inline constexpr NamedRecord kNeutron{"the neutron record", "WLEN|WLEN1 RADIUS DENSITY", "a negative DENSITY is -MUR"};
inline constexpr NamedRecord kXray{"the X-ray record", "NTARG R12 CTHM NSURFR NTRAN"};
inline constexpr NamedRecord kSlit{"the NTRAN = 1 record", "DSANG RGON SWIDTH"};
inline constexpr NamedRecord kTransmission{"the NTRAN = 2 record", "PCOR SABS"};
inline constexpr NamedRecord kCylinder{"the NTRAN = 3 record", "MUR"};
inline constexpr NamedRecord kSynchrotron{"the synchrotron record", "WLEN|WLEN1 PCOR CTHM MUR"};
inline constexpr NamedRecord kProfile{"the record", "NPRFN"};
inline constexpr NamedRecord kAsymmetry{"the record", "NASYM"};
inline constexpr NamedRecord kShift{"the record", "NSHIFT"};
inline constexpr NamedRecord kRelaxed{"the record", "NCUT"};
inline constexpr NamedRecord kExcluded{"the record", "NEXC"};
inline constexpr NamedRecord kBackground{"the record", "NBKGD"};
inline constexpr NamedRecord kPlotLayout{"the record", "NPAT"};
inline constexpr NamedRecord kCutoff{"the record", "PC"};
inline constexpr NamedRecord kStartValues{"the record", "NSFF"};
inline constexpr NamedRecord kMultiplicity{"the record", "INCMULT CHGPC"};
inline constexpr NamedRecord kConstant{"the record", "NCONST"};
inline constexpr NamedRecord kMethod{"the record", "NLESQ NESD"};
inline constexpr NamedRecord kCycles{"the record", "NAUTO NCYCL CONV NCONV NC|NCONS T FINC"};
inline constexpr NamedRecord kDirections{"the record", "MITER STEP ACC"};
inline constexpr NamedRecord kDirectionsPenalty{"the record", "MITER STEP ACC NC|NCONS T"};
inline constexpr NamedRecord kOutputs{"the record", "NUPDT NFR NMEM NDA"};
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
