// tarsino: turns a VORNIK listing into a CIF file.
//
// Order of work: banner; the listing named by argument 1; the reader fills the
// intermediate file in memory; after a successful read the CIF is written and put on
// disk beside the listing as VORNIK writes its files: through a temporary file and a
// rename, so that a failed run leaves an older CIF of that name as it was; where the
// name is a link, the file behind it; and never over a write-protected file (refused
// before the listing is read). The listing of a job that did not end normally is refused
// before it is read, and leaves nothing. The intermediate file goes on disk only
// when the run fails for the listing, to show how far it was understood (a stop for
// the space-group files leaves none), and then only under
// a name that no file has yet: a file of that name that tarsino did not write is never
// replaced or removed. The last line a failed run writes on standard error says which
// file it leaves, or that it leaves none.
#include <csignal>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "cifconv/program.hpp"

namespace {

using namespace cifconv;

// Puts the intermediate file on disk; `left` names it once written.
void keep_intermediate(const fortio::RecordFile& intermediate, const std::string& path, std::string& left) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
    stop_message("THE FILE " + path + " EXISTS: THE INTERMEDIATE FILE IS NOT WRITTEN");
    return;
  }
  if (save_intermediate(intermediate, path))
    left = path;
  else
    stop_message("CANNOT WRITE THE INTERMEDIATE FILE " + path);
}

// The last line of a failed run on standard error: what it leaves on disk.
void report_left(const std::string& left) {
  report_line(left.empty() ? "NO CIF IS WRITTEN AND NO FILE IS LEFT"
                           : "NO CIF IS WRITTEN; THE INTERMEDIATE FILE " + left +
                                 " IS LEFT, HOLDING WHAT WAS READ OF THE LISTING");
}

// The intermediate file a failed run leaves goes to `left`.
int run(const FileNames& names, std::string& left) {
  refuse_own_outputs(names);
  refuse_unwritable_cif(names);
  fortio::RecordFile listing;
  fortio::RecordFile intermediate;
  openlst(listing, intermediate, names.listing);
  // Before the reader: a job that stopped early wrote no final report, and the reader's
  // complaint about the missing part would hide the job's own message.
  refuse_unended_job(listing, names.listing);
  refuse_fits_without_structure(listing, names.listing);

  int success = 0;
  readlst(listing, intermediate, success);
  if (success != 1) {
    keep_intermediate(intermediate, names.intermediate, left);
    return 1;
  }

  intermediate.rewind();
  fortio::RecordFile cif;
  opencif(cif);
  int answer = 1;  // centred groups get their translated positions without a question
  try {
    writecif(listing, cif, intermediate, answer);
  } catch (const ProgramStop& stop) {
    if (stop.listing_fault) keep_intermediate(intermediate, names.intermediate, left);
    throw;
  }
  write_in_ascii(cif, names.listing);
  if (const std::string why = save_cif(cif, names.cif); !why.empty()) {
    stop_message(cif_write_failure(names.cif, why));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (and is reported, the old CIF kept) instead of
  // the signal ending the program with a partial temporary file on disk.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = 1;
  std::string left;
  try {
    banner(terminal());
    const std::string listing_name = argc > 1 ? std::string(argv[1]) : std::string();
    status = run(file_names(listing_name), left);
  } catch (const ProgramStop& stop) {
    status = stop.status == 0 ? 1 : stop.status;
  } catch (const std::exception& e) {
    stop_message(std::string("INTERNAL ERROR: ") + e.what());
  }
  if (status != 0) report_left(left);
  return status;
}
