// The main program of tarsino: names its files after the listing, prints the banner,
// has the listing read into the intermediate file and the CIF written from it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "shared/fortio/records.hpp"

namespace cifconv {

// The files of one run, named after the listing: the base is the listing name up to
// and including its first "." (empty without one), so "x.lst" gives "x.tmp" and
// "x.cif", "run.1.lst" gives "run.tmp" and "run.cif", and "noext" gives "tmp" and
// "cif". The name is taken whole, however long.
struct FileNames {
  std::string listing;
  std::string intermediate;
  std::string cif;
};
FileNames file_names(std::string_view listing_name);

// The ten banner lines on the terminal.
void banner(std::ostream& os);

// Opens the listing (it must exist) and starts the intermediate file empty. A listing
// that cannot be read ends the program with a message naming it (ProgramStop).
void openlst(fortio::RecordFile& listing, fortio::RecordFile& intermediate, const std::string& listing_name);

// Starts the CIF file empty; it is put on disk when writecif has returned.
void opencif(fortio::RecordFile& cif);

// The converter's own stop lines for failures outside the reader and the writer (files
// that cannot be opened or written): five blanks, then the text, on the terminal.
void stop_message(std::string_view text);

}  // namespace cifconv
