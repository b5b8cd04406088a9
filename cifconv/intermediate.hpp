// The intermediate file of tarsino: the record layout that the listing reader writes
// and the CIF writer reads back, and the few things both sides share (the terminal,
// the converter's stop, free-format output records).
//
// The file is "<base>tmp" beside the listing ("x.lst" gives "x.tmp"). It is held as an
// in-memory fortio::RecordFile while it is written or read and saved to disk when the
// reader closes it; the writer gets it loaded and positioned at its start.
//
// Sections, each opened by "<NAME>_BEGIN" and closed by "<NAME>_END", always in this
// order (records and formats below; "free" = free-format record: one blank, then the
// value, see free_record):
//
// GENERAL  G1 "GENERAL_BEGIN"; G2 "(I2)" method flag (0 time-of-flight, 1 angle-
//          dispersive); flag 1 only: G3 free, 1-char NBEAM digit; G4 free, 7-char
//          wavelength text; G5 free, 6-char RADIUS text or "0"; G6 free, 6-char density
//          text or "0"; G6a free, NMODE text or "?"; G6b free, monochromator factor
//          CTHM text or "?" (the listing's radiation has none); G7 "(I2,3X,A5)" per atom type: number, symbol; G8 "(I3)" count
//          of G7; G9 "###"; flag 1 only: G10 "(A)" 2-theta min text or "0.0", G11 "(A)"
//          11-char 2-theta max text or "0.0", G12 "(A)" step text or "0.0", G13 "(A)"
//          11-char number-of-steps text or "0.0"; G14 "GENERAL_END".
// PHASE    P1 "PHASE_BEGIN"; P2 "(I3)" n; per phase: P3 10 chars "Phase #d: ",
//          P4 81 chars phase name, P5 space-group symbol, P6 volume text (database
//          letter), P7 "<number text> <setting digit>", P8 crystal system, P9 6-char
//          Laue class (all "(A)"); P10 "PHASE_END".
// CELL     C1 "CELL_BEGIN"; per phase: C2 "(A,I2)" "Phase #", p; C3 kCellRecord a, b,
//          c, alpha, beta, gamma, volume; C4 kCellRecord their s.u.s; C5 "CELL_END".
// ATOM     A1 "ATOM_BEGIN"; per phase: A2 "(A,I2)" "Phase #", p; A3 "(I3)" m(p); per
//          site A4 kSiteRecord label(9), neq, g, x, y, z, B and A5 kSiteSuRecord s.u.s
//          of g, x, y, z, B; A6 "ATOM_END".
// The crystal data (CELL, ATOM, ATYPE, THERMAL) are those of the report printed after
// the final reliability factors, the refined model.
//
// ATYPE    Y1 "ATYPE_BEGIN"; per phase: Y2 "(A,I2)" "Phase #", p;
//          Y3 free integer k(p); Y4 "(2A)" 3 + 16 chars per species row; Y5 "ATYPE_END".
// THERMAL  T1 "THERMAL_BEGIN"; per phase: T2 "(A,I2)" "Phase #", p; T3 "(I3)" m(p), or 0
//          for a phase whose sites carry only g, x, y and z (no displacement table); per
//          site T4 kThermalRecord label(9), 12 values x 0.00001, 13th unscaled and T5
//          kThermalSuRecord their s.u.s scaled alike; T6 "THERMAL_END".
// RFACTOR  R1 "RFACTOR_BEGIN"; only when the listing has the final reliability factors
//          (every job but a simulation): R2 "(4F6.2,F8.4)" Rwp, Rp, RR, Re (percent) and
//          S of the final block, and per phase R3 "(A,I2)" "Phase #", p, R4 "(2F6.2)" RI,
//          RF (0 where the listing gives none); R5 "RFACTOR_END".
// CONSTR   K1 "CONSTR_BEGIN"; K2 free integer c; K3 "(A)" c constraint texts without
//          blanks, each followed by one blank; K4 "CONSTR_END".
// PARAM    Q1 "PARAM_BEGIN"; Q2 free integer r, the rows of the listing's final
//          parameter table (0 when it has none: a simulation); per row Q3 kParamFormat:
//          the parameter number, the name of the label whose first parameter it is
//          (blank for the others; the label up to its "/", as constraints name it), the
//          value and the s.u. as the table prints them (1P,G13.6 texts, the s.u. blank
//          where the table gives none) and the parameter's name; Q4 "PARAM_END". The
//          table holds every value with six or seven significant digits, where the
//          report rounds it to the decimals of its column.
//
// A free-format integer record is written as list-directed output writes a default
// integer: one blank, then the number right-justified in 11 columns ("           0").
//
// The routines to find sections again (findstring, skipline) are in
// cifconv/listing_reader.hpp.
#pragma once

#include <array>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/fortio/records.hpp"

namespace cifconv {

// Section markers.
inline constexpr std::string_view kGeneralBegin = "GENERAL_BEGIN";
inline constexpr std::string_view kGeneralEnd = "GENERAL_END";
inline constexpr std::string_view kGeneralSeparator = "###";
inline constexpr std::string_view kPhaseBegin = "PHASE_BEGIN";
inline constexpr std::string_view kPhaseEnd = "PHASE_END";
inline constexpr std::string_view kCellBegin = "CELL_BEGIN";
inline constexpr std::string_view kCellEnd = "CELL_END";
inline constexpr std::string_view kAtomBegin = "ATOM_BEGIN";
inline constexpr std::string_view kAtomEnd = "ATOM_END";
inline constexpr std::string_view kAtypeBegin = "ATYPE_BEGIN";
inline constexpr std::string_view kAtypeEnd = "ATYPE_END";
inline constexpr std::string_view kThermalBegin = "THERMAL_BEGIN";
inline constexpr std::string_view kThermalEnd = "THERMAL_END";
inline constexpr std::string_view kRfactorBegin = "RFACTOR_BEGIN";
inline constexpr std::string_view kRfactorEnd = "RFACTOR_END";
inline constexpr std::string_view kConstrBegin = "CONSTR_BEGIN";
inline constexpr std::string_view kConstrEnd = "CONSTR_END";
inline constexpr std::string_view kParamBegin = "PARAM_BEGIN";
inline constexpr std::string_view kParamEnd = "PARAM_END";
inline constexpr std::string_view kPhaseMark = "Phase #";

// Record formats.
inline constexpr std::string_view kMethodFormat = "(I2)";
inline constexpr std::string_view kAtomTypeFormat = "(I2,3X,A5)";
inline constexpr std::string_view kCountFormat = "(I3)";
inline constexpr std::string_view kPhaseMarkFormat = "(A,I2)";
// A fixed field of a number: width and decimals.
struct RatioField {
  int w, d;
};
// The records of numbers of the crystal data: the text before the numbers (a format's
// first descriptors, ending in "," or empty) and the numbers' fixed fields. Written
// with table_format; read with read_fields (cifconv/listing_reader.hpp), the numbers
// from the column after the head.
struct TableRecord {
  std::string_view head;
  int first;  // the column of the first number
  std::vector<RatioField> fields;
};
// The cell (kCellFormat where the numbers fit: "(3F10.5,3F10.4,F12.4)"), a site's
// values (label(9), then neq, g, x, y, z, B: "(A,I3,F9.4,3F10.5,F8.3)") and their s.u.s
// ("(12X,F9.4,3F10.5,F8.3)"), a site's displacement parameters (label(9), 12 values,
// Beq: "(A,12F10.5,F8.3)") and their s.u.s ("(9X,12F10.5,F8.3)").
extern const TableRecord kCellRecord, kSiteRecord, kSiteSuRecord, kThermalRecord, kThermalSuRecord;
// The format of a record of the values v in the record's fields: the fixed fields where
// every value fits its field, else every field widened as the reliability factors'
// are, so that no number is lost to asterisks and none runs into another where a
// record holds a widened one.
std::string table_format(const TableRecord& record, const std::vector<double>& v);
// The reliability factors: fields (width, decimals) each of which holds a blank before
// its number; a number too wide widens its field and keeps the blank, so the records,
// "(4F6.2,F8.4)" and "(2F6.2)" wherever the numbers fit, are read in free format.
inline constexpr std::array<RatioField, 5> kRfactorFields = {{{6, 2}, {6, 2}, {6, 2}, {6, 2}, {8, 4}}};
inline constexpr std::array<RatioField, 2> kPhaseRfactorFields = {{{6, 2}, {6, 2}}};
// The format of a record of the values v in `fields` (as many).
std::string ratio_format(const std::vector<double>& v, const RatioField* fields);
inline constexpr std::string_view kParamFormat = "(I5,1X,A25,1X,A13,1X,A13,1X,A)";

// The terminal: standard output (unit 6) and standard input (unit 5) unless a test
// redirects them; pass nullptr to return to the standard streams.
std::ostream& terminal();
void set_terminal(std::ostream* os);
std::istream& terminal_input();
void set_terminal_input(std::istream* is);

// Every stop writes its reason on standard error too, as one line "tarsino: reason"
// (blanks run together), after the terminal lines have gone out: a user who sends the
// terminal to a file still sees why the run failed. Tests may redirect the stream;
// nullptr returns to standard error.
std::ostream& error_stream();
void set_error_stream(std::ostream* os);
void report_stop(std::string_view reason);
// Any other line for the user on standard error ("tarsino: text", blanks run
// together), such as what the CIF writes in ASCII for a name of the listing.
void report_line(std::string_view text);

// The stop text for a file read with bounds (fortio::RecordFile::load with limits)
// that is past them: "THE LISTING FILE x.lst HAS MORE THAN 2000000 LINES, THE MOST A
// LISTING MAY HAVE" for the file text "THE LISTING FILE x.lst" and the kind "A
// LISTING"; empty when the load did not stop at a bound.
std::string bound_fault(std::string_view file, std::string_view kind, const fortio::LoadedFile& loaded,
                        const fortio::ReadLimits& limits);

// Ends the converter: thrown by endprog and by every failure path; only main catches it
// and exits with `status` (1 for every failure).
struct ProgramStop {
  int status = 1;
  // The stop concerns the listing: the intermediate file is kept to show how far it was
  // understood. A stop for the space-group files (DATABASE unset, a file missing or
  // damaged) leaves none, the listing being then as good as any.
  bool listing_fault = true;
};

// One item of a free-format output record.
using FreeItem = std::variant<std::string_view, int>;

// A free-format (list-directed) output record as the converter writes it: a leading
// blank; a text as it is; an integer right-justified in 11 columns; one blank between
// items except between two texts. free_record({"UNKNOWN SPACE GROUP FOR PHASE", 2})
// is " UNKNOWN SPACE GROUP FOR PHASE           2" (eleven blanks
// before the 2).
std::string free_record(std::initializer_list<FreeItem> items);

// Writers of intermediate records (the listing reader's side).
void put_text(fortio::RecordFile& f, std::string_view text);      // "(A)"
void put_free(fortio::RecordFile& f, std::string_view text);      // free-format text
void put_free(fortio::RecordFile& f, int value);                  // free-format integer
void put_phase_mark(fortio::RecordFile& f, int phase);            // "(A,I2)" "Phase #", p
void put_count(fortio::RecordFile& f, int count);                 // "(I3)"

// Saves the intermediate file in full under `path` (through a temporary file and a
// rename). False when it cannot be written.
bool save_intermediate(const fortio::RecordFile& f, const std::string& path);

}  // namespace cifconv
