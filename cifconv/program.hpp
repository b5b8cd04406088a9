// The main program of tarsino: names its files after the listing, prints the banner,
// has the listing read into the intermediate file and the CIF written from it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "shared/fortio/records.hpp"

namespace cifconv {

// The files of one run, beside the listing: the base is the listing name up to and
// including the last "." of its file name (the name and a "." when the file name has
// none), so "x.lst" gives "x.tmp" and "x.cif", "run.1.lst" gives "run.1.tmp" and
// "run.1.cif", "dir.v2/x" gives "dir.v2/x.tmp" and "dir.v2/x.cif". The name is taken
// whole, however long.
struct FileNames {
  std::string listing;
  std::string intermediate;
  std::string cif;
};
FileNames file_names(std::string_view listing_name);

// True when the two names are one file: the same name, or (both existing) the same
// file by any path or link, or (not existing yet) the same absolute path.
bool same_file(const std::string& a, const std::string& b);

// A listing whose CIF or intermediate name is the listing itself ("x.cif", "x.tmp", or
// a link of that name to it) is refused before anything is written: the run would
// replace its own input. Ends the program with a message (ProgramStop).
void refuse_own_outputs(const FileNames& names);

// A CIF name that cannot be written as VORNIK writes its files (a write-protected
// file, a folder, a device: fortio::why_not_replaceable) is refused before the listing
// is read, with a message naming the file and why (ProgramStop).
void refuse_unwritable_cif(const FileNames& names);

// The message for a CIF that cannot be written: "CANNOT WRITE THE CIF FILE x.cif (IT IS
// WRITE-PROTECTED)" for the reason "it is write-protected".
std::string cif_write_failure(const std::string& cif, const std::string& why);

// The ten banner lines on the terminal.
void banner(std::ostream& os);

// Opens the listing (it must exist) and starts the intermediate file empty. A listing
// that cannot be read ends the program with a message naming it (ProgramStop).
void openlst(fortio::RecordFile& listing, fortio::RecordFile& intermediate, const std::string& listing_name);

// A listing of a Le Bail fit (NMODE 4 or 5) or of a profile fit (NMODE 6) holds no
// structure: it is refused with a message saying so and naming the listings that
// convert, before anything is written (ProgramStop).
void refuse_fits_without_structure(fortio::RecordFile& listing, const std::string& listing_name);

// A listing whose job did not end normally (job_stop) may describe a model that the job
// did not finish with, or lack the reports the reader needs: it is refused with a
// message quoting the job's stop (or saying that the closing lines are missing) before
// the listing is read, so nothing is written (ProgramStop).
void refuse_unended_job(const fortio::RecordFile& listing, const std::string& listing_name);

// A CIF holds printable ASCII characters (and tabs) only: a title or a name of the
// listing in another character set (UTF-8 text, say) is written in ASCII (cif_ascii: an e
// acute as \'e, in the CIF's own code, a character without a code or a byte that is not
// UTF-8 as "?"). Each CIF line so changed is reported on standard error, naming the
// listing, what was replaced by what, the CIF line and its text; "WARNING: " leads
// where a "?" was written.
void write_in_ascii(fortio::RecordFile& cif, const std::string& listing_name);

// Starts the CIF file empty; it is put on disk when writecif has returned.
void opencif(fortio::RecordFile& cif);

// The converter's own stop lines for failures outside the reader and the writer (files
// that cannot be opened or written): five blanks, then the text, on the terminal, and
// the text on standard error (report_stop).
void stop_message(std::string_view text);

}  // namespace cifconv
