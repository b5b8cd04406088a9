// tarsino: turns a VORNIK listing into a CIF file.
//
// Order of work: banner; the listing named by argument 1; the reader fills the
// intermediate file, which is saved in every case; after a successful read the CIF is
// written, put on disk and the intermediate file removed.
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

int run(const FileNames& names) {
  fortio::RecordFile listing;
  fortio::RecordFile intermediate;
  openlst(listing, intermediate, names.listing);

  int success = 0;
  readlst(listing, intermediate, success);
  // The intermediate file is on disk after the reader in every case: after a failure
  // it shows how far the listing was understood.
  if (!save_intermediate(intermediate, names.intermediate)) {
    stop_message("CANNOT WRITE THE INTERMEDIATE FILE " + names.intermediate);
    return 1;
  }
  if (success != 1) return 1;

  intermediate.rewind();
  fortio::RecordFile cif;
  opencif(cif);
  int answer = 1;  // centred groups get their translated positions without a question
  writecif(listing, cif, intermediate, answer);
  if (!save_cif(cif, names.cif)) {
    stop_message("CANNOT WRITE THE CIF FILE " + names.cif);
    return 1;
  }
  std::error_code ec;
  std::filesystem::remove(names.intermediate, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    banner(terminal());
    const std::string listing_name = argc > 1 ? std::string(argv[1]) : std::string();
    return run(file_names(listing_name));
  } catch (const ProgramStop& stop) {
    return stop.status == 0 ? 1 : stop.status;
  } catch (const std::exception& e) {
    stop_message(std::string("INTERNAL ERROR: ") + e.what());
    return 1;
  }
}
