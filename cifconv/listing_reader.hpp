// The listing reader of tarsino: finds the crystal data, experimental conditions and
// refinement results in a VORNIK listing by fixed search texts and writes them to the
// intermediate file (layout in cifconv/intermediate.hpp), and the small text routines
// it uses, which the CIF writer uses too on the intermediate file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/fortio/records.hpp"

namespace cifconv {

// Width of a line as the reader holds it: longer lines are cut, shorter ones padded.
inline constexpr int kLineWidth = 300;

// Reads one line into a kLineWidth-column text (cut or blank-padded); false at end of
// file.
bool read_line(fortio::RecordFile& unit, std::string& line);

// Searches the unit for a line holding the first n characters of `text` (padded with
// blanks when n exceeds its length). Mode 0 rewinds first, mode 1 searches on. On a hit
// the unit is left before the hit line (the next read returns it) and found = 1; at end
// of file found = 0, the unit standing at its end.
void findstring(int mode, fortio::RecordFile& unit, std::string_view text, int n, int& found);

// Reads lines until one is not entirely blank and steps back over it (end = 0); end = 1
// at end of file.
void skipblank(fortio::RecordFile& unit, int& end);

// Reads and drops n lines, stopping early at end of file.
void skipline(fortio::RecordFile& unit, int n);

// The smallest column i in 1..n whose character is one of the first m characters of
// `set`; 0 when there is none.
int scanset(std::string_view text, std::string_view set, int n, int m);

// The first column in 1..n of `text` that is not blank; 0 when there is none.
void firstnb(std::string_view text, int n, int& position);

// NMODE of the listing's run line ("NBEAM = 1     NMODE = 0     NPRINT = 2"); -1 when
// the listing has no such line or it holds no readable NMODE. Leaves the listing at an
// unspecified position.
int listing_mode(fortio::RecordFile& listing);

// Reads the first values.size() numbers of a row of a table whose fields are `widths`
// columns wide from column `first`. VORNIK keeps a blank before every number of its
// report's tables, widening the field of one that does not fit (as the reliability
// factors do), and the converter's intermediate file does so for a record whose numbers
// do not all fit; such a row is read by its blanks. An older listing printed a number
// filling its field, run into the one before it ("10.508521316.579"), but never widened
// a field: a row with fewer numbers than fields is read by its fixed columns, and by its
// blanks only where the columns give no numbers. A "-" stands for a value the table
// does not give (0): in an s.u. row (`su_row`) every "-" (an s.u. is never negative), in
// a value row one that no digit or point follows. Returns the fault ("" when read).
std::string read_fields(std::string_view line, int first, const std::vector<int>& widths, bool su_row,
                        std::vector<double>& values);

// How the job of a listing ended. A job's last lines are "*** End of job ***", the CPU
// time and the program's line; a job that stopped has its message just before them: a
// block of lines whose first starts at column 12, after two empty lines at least, and
// three empty lines before "*** End of job ***" (a job that ended normally has none,
// and every report it ends with starts elsewhere or closer to what precedes it). The
// two lines a job that ends normally may print last at column 12 (the count of the
// reflection files' groups, "NEXCLD = ...", and the warning that the control input is
// not rewritten) are told by their text, not by the empty lines before them.
// Nothing when the job ended normally; otherwise its stop message (lines joined by a
// blank), or an empty text when the listing holds no "*** End of job ***" line (a job
// stopped without its closing lines, one still running, or a listing cut short).
std::optional<std::string> job_stop(const fortio::RecordFile& listing);

// Reads the listing and writes the whole intermediate file. Headings are recognised only
// where the listing prints them (their text at its column, blanks before), so a title
// or a phase name holding a searched text does not mislead the reader. The crystal
// data and the reliability factors are those printed after the final reliability-
// factor heading: the refined model, not the starting model's report or a cycle's
// "Rwp =" line. success = 1 after the last section; after a failure 0, with "WRONG
// INPUT FILE" and a line naming what was missing (or the value that could not be read)
// written on the terminal (and both on standard error, report_stop), the
// intermediate file then holding the records written so far. Never throws for bad
// input.
void readlst(fortio::RecordFile& listing, fortio::RecordFile& intermediate, int& success);

}  // namespace cifconv
