// The CIF writer of tarsino: the publication blocks, the crystal-data blocks of the
// phases, the powder-data and refinement blocks, and the converter's error stop.
//
// The CIF "unit" is an in-memory fortio::RecordFile: every block appends whole lines
// to it, and main puts it on disk with save_cif only after writecif has returned, so a
// stop part-way (endprog) never leaves a half-written CIF file behind (an older file of
// the same name stays as it was).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cifconv/final_table.hpp"
#include "shared/fortio/records.hpp"

namespace cifconv {

// The converter's error stop: writes five blanks and the message on the terminal, the
// message on standard error (report_stop), and throws ProgramStop{1}
// (cifconv/intermediate.hpp), which only main catches.
[[noreturn]] void endprog(std::string_view message);
// endprog for a fault of the space-group files, not of the listing: the stop keeps no
// intermediate file (ProgramStop::listing_fault unset).
[[noreturn]] void endprog_database(std::string_view message);

// Writes the whole CIF into `cif`: blocks 0 to 6 with a progress line on the terminal
// after each, then the end marker. `listing` is read again for the species of the
// sites; `tmp` is the intermediate file (loaded, any position). `answer` is the
// lattice-translation answer word (1: add the translations; 0: ask on the terminal).
// A phase with symmetry given by the user (LSPSYM 2 in VORNIK) is refused before any
// block is written (refuse_user_symmetry).
void writecif(fortio::RecordFile& listing, fortio::RecordFile& cif, fortio::RecordFile& tmp, int& answer);

// Ends the program, naming the phase and both symbols, when the listing gives a phase a
// space-group symbol other than that of its database record: VORNIK prints the record's
// symbol unless the user gave the symmetry, and the record's name, number and positions
// would then contradict the group the listing names. `tmp` is rewound afterwards.
// write_block4 makes the same check.
void refuse_user_symmetry(fortio::RecordFile& tmp);

// Puts the CIF on disk under `path` as VORNIK writes its files (fortio::replace_file):
// through a temporary file beside it and a rename, the file behind a link replaced and
// the link kept, a write-protected file left alone. Returns why it could not ("it is
// write-protected"), empty when the CIF was written; the old file is then untouched.
std::string save_cif(const fortio::RecordFile& cif, const std::string& path);

// The blocks, for tests; writecif calls them in this order.
void write_block0(fortio::RecordFile& cif);
void write_block1(fortio::RecordFile& cif);
void write_block2(fortio::RecordFile& cif);
void write_block3(fortio::RecordFile& cif);
void write_block4(fortio::RecordFile& listing, fortio::RecordFile& cif, fortio::RecordFile& tmp, int& answer);
void write_block5(fortio::RecordFile& cif, fortio::RecordFile& tmp);
void write_block6(fortio::RecordFile& cif, fortio::RecordFile& tmp);

// Local date and time as "YYYY-MM-DD hh:mm" (16 characters).
std::string get_date_time();
// Tests fix the date-time text with this, and with it the block identifiers' time
// (seconds 00) and tag (00000000); an empty text returns to the clock.
void set_date_time_for_tests(std::string text);

// The crystal data of block 4, as read back from the intermediate file.
struct CrystalSite {
  std::string label = std::string(9, ' ');  // as the site table gives it: cut to nine bytes
  std::string name;                          // the whole label, from the parameter list
  int mult = 0;
  std::array<double, 5> value{};       // g, x, y, z, B
  std::array<double, 5> su{};          // their s.u.s
  std::array<double, 13> thermal{};    // beta11..beta23, U11..U23, Beq
  std::array<double, 13> thermal_su{};
  // The report's printings of value (g, x, y, z, and B or, once thermal_types has run,
  // Beq) and thermal (beta11 .. beta23, U11 .. U23, Beq): each the full value rounded
  // at the last decimal of its column, where the value taken may be the final
  // table's finer printing or computed from printed numbers.
  std::array<Printed, 5> value_listed{};
  std::array<Printed, 13> thermal_listed{};
  std::string species;                 // from the listing
  bool aniso = false;                  // written as "Uani" (else "Biso")
  bool displacement = true;            // the listing gives displacement parameters
  bool table_betas = false;            // the betas come from the final parameter table
  // The unit of the last printed digit of each beta as taken: the report's 10**6 beta,
  // or the table's finer printing.
  std::array<double, 6> beta_unit{1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6};
};
struct CrystalPhase {
  std::string name, symbol, letter, system, laue;
  int number = 0, setting = 0;
  std::array<double, 7> cell{}, cell_su{};  // a, b, c, alpha, beta, gamma (degrees), volume
  std::array<Printed, 7> cell_listed{};     // the report's printings of the cell
  std::array<Linear, 6> cell_f;             // a .. gamma as functions of independent parameters
  // The unit of the last printed digit of a .. gamma as taken: the report's five decimals
  // of a length and four of an angle, or the table's finer printing (a parameter tied
  // by the crystal system that of the one it follows).
  std::array<double, 6> cell_unit{1e-5, 1e-5, 1e-5, 1e-4, 1e-4, 1e-4};
  std::vector<CrystalSite> sites;
};

// Takes into the phases every value and s.u. that the final parameter table gives
// with more digits than the report (cell a to gamma; g, x, y, z and B or the betas of
// each site), the s.u.s of parameters tied by constraints from the parameters they
// follow, and fills `u` and the cell's linear functions (cell_f), its ties by its
// crystal system included (b = a of a tetragonal cell). A phase whose sites the table does not list is left with the
// report's values, its independent values keyed in `u` as they stand. Ends the
// program (endprog) when the table and the report disagree beyond their printed digits
// or list a phase's sites differently: one of them is then not what it seems.
void apply_final_table(const FinalTable& table, std::vector<CrystalPhase>& phases, Uncertainties& u);

// The species and the whole label (`name`) of every site from the listing's parameter
// table: lines with ":" in column 37 and the label, "/" and the species in columns 23
// to 36. A site's label is the whole label as the site table cuts it, to nine bytes at
// a whole letter; sites whose labels the cut makes alike take the lines in their order.
// A site without such a line ends the program.
void assign_species(fortio::RecordFile& listing, std::vector<CrystalPhase>& phases);

// Carries an s.u. across one linear-constraint record such as "A(O2,x)=A(O1,x)": the
// left parameter takes the s.u. of the right one (times the magnitude of a factor
// written before it). Records naming no known site, mixing the two tables or tying to
// more than one parameter are left: the s.u. of a sum depends on the correlations of
// its terms, which only the listing's figure holds.
void carry_constraint_su(std::string_view record, std::vector<CrystalPhase>& phases);

// Decides "Uani" or "Biso" for every site of a phase and puts Beq and its s.u. in
// place of B for the anisotropic ones (the s.u. as the listing gives it, from the
// covariance of the betas); a site whose betas come from the final parameter table
// gets its U values and their s.u.s from them, and Beq computed from them and the cell.
// A site whose U or Beq disagrees with its betas and the cell beyond the rounding of
// the numbers ends the program (endprog).
void thermal_types(CrystalPhase& ph);

// How far U11 .. U23 and Beq (in that order) computed from the printed betas and
// cell (a .. gamma; the volume is not used) may lie from those computed from the
// unrounded numbers: half the last printed digit (`cell_unit`, `beta_unit`) of each
// number carried through the formula and summed.
std::array<double, 7> derived_displacement_slack(const std::array<double, 7>& cell,
                                                 const std::array<double, 6>& cell_unit,
                                                 const std::array<double, 6>& beta,
                                                 const std::array<double, 6>& beta_unit);

// One CIF value, quoted as the syntax needs: a value holding a blank, starting with a
// character that has a meaning at the start of a value (_ # $ ' " ; [ ]), empty, or
// equal to a reserved word (data_..., loop_, save_..., global_, stop_, any case) is
// put between apostrophes, or double quotes when it holds an apostrophe followed by a
// blank; a value that neither can hold (a line end, or both kinds of quote before a
// blank) becomes a text field: ";" + value on its own lines + ";" (returned with "\n"
// between the lines). `always_quote` quotes a value even where the syntax would not
// need it (for symbols that readers expect between quotes).
std::string cif_value(std::string_view value, bool always_quote = false);

// A character of the listing that a CIF cannot hold as it is (a CIF holds printable
// ASCII characters and tabs only), and what cif_ascii wrote for it.
struct AsciiReplacement {
  std::string what;     // "U+00E9" for a character of UTF-8 text, "THE BYTE 0xE9" for a byte that is none
  std::string written;  // its CIF code ("\'e") or "?"
};

// Text as a CIF holds it. The text is read as UTF-8. The letters of U+00C0 to U+017F
// (Latin-1's and Latin Extended-A's) that the CIF writes as an accent before its letter
// (\'e for e acute, \`e grave, \^e circumflex, \"u umlaut, \~n tilde, \,c cedilla,
// \;a ogonek, \>o double acute, \=a macron, \.z dot above, \<c hacek, \(g breve) or as a
// letter of its own (\%a a ring, \/o o slash, \/l, \/d, \&s sharp s, \?i dotless i),
// and the Greek letters without accents, capital and small (\a alpha, \b beta, \g
// gamma, ..., and \m for the micro sign), are written in that code. The CIF has no code
// for the other letters of that range (AE and ae, eth, thorn, H and T with stroke, the
// ligatures IJ and OE, kra, L with middle dot, n after an apostrophe, eng, U with ring
// above, long s), for Greek letters with an accent or a diaeresis, nor for the
// ordinal indicators U+00AA and U+00BA: these, any other character, a control
// character and a byte that is not part of UTF-8 text become "?". The codes start with
// a backslash and hold no blank, so a value quoted (or left bare) as cif_value chose for
// the text stays one value.
// Each character replaced is added to `replaced`, in order.
std::string cif_ascii(std::string_view text, std::vector<AsciiReplacement>& replaced);
// cif_ascii with every character the CIF has no code for written as its code point
// ("O\u20AC" gives "OU+20AC"), and a byte that is not UTF-8 text as "0x" and its two
// hexadecimal digits: texts that cif_ascii makes alike stay apart.
std::string cif_ascii_spelled(std::string_view text);

// Helpers shared by the block writers.
namespace cifout {
inline const std::string kSeparator = "#" + std::string(70, '=');
void put(fortio::RecordFile& cif, std::string line);
void blank(fortio::RecordFile& cif);                // a line with one blank
void block_head(fortio::RecordFile& cif);           // blank, separator, blank
// A data name, `pad` blanks and the value.
void named(fortio::RecordFile& cif, std::string_view name, int pad, std::string_view value);
void empty_field(fortio::RecordFile& cif, std::string_view name);  // name, ";", ";"
// The block identifier of a phase ("PHASE_01") or of the powder data ("POWSET_01"):
// the date and time of the run to the second, the name and the run's tag joined by
// ".", and the two placeholders, joined by "|":
// 2026-12-15T14:55:02|PHASE_01.3f09a2c1|..creator_name..|..instr_name..
// The tag, eight hexadecimal digits drawn once per run from a random source and the
// process number, keeps the identifiers of two CIFs apart even when both are written
// in one second. The phase blocks and the powder-data block name each other by these.
std::string block_id(std::string_view name);
std::string phase_block_name(int phase);
// "ERROR IN <section> BLOCK" through endprog.
[[noreturn]] void block_error(std::string_view section);
// Finds a section marker of the intermediate file (mode 0 from the start, 1 onward)
// and steps over it; a missing marker is an error of that section.
void enter(fortio::RecordFile& tmp, int mode, std::string_view key, std::string_view section);
// The next record; the end of the file is an error of that section.
std::string next_record(fortio::RecordFile& tmp, std::string_view section);
}  // namespace cifout

}  // namespace cifconv
