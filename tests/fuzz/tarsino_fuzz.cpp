// Arbitrary listings through the converter: the listing reader fills the intermediate
// file and, when it takes the listing, the CIF writer reads it back with the listing
// and the space-group files. Failures must end in the converter's own stops.
#include <cstdlib>
#include <sstream>
#include <string>

#include "cifconv/cif.hpp"
#include "cifconv/intermediate.hpp"
#include "cifconv/listing_reader.hpp"
#include "control/job.hpp"
#include "control/model.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("DATABASE", VORNIK_SOURCE_DIR "/data/", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream sink;
  std::istringstream no_answer;
  cifconv::set_terminal(&sink);
  cifconv::set_terminal_input(&no_answer);
  fortio::RecordFile listing(fuzz::lines_of(data, size));
  fortio::RecordFile tmp;
  int success = 0;
  cifconv::readlst(listing, tmp, success);
  if (success == 1) {
    tmp.rewind();
    fortio::RecordFile cif;
    int answer = 1;
    try {
      cifconv::writecif(listing, cif, tmp, answer);
    } catch (const cifconv::ProgramStop&) {
    }
  }
  cifconv::set_terminal(nullptr);
  cifconv::set_terminal_input(nullptr);
  return 0;
}
