// The preprocessor's file side: the control input in, control::ins() out.
#include "control/ins.hpp"
#include "control/jobend.hpp"
#include "control/preproc.hpp"
#include "shared/fortio/records.hpp"
#include "shared/text.hpp"

namespace control {

void tink(const std::string& path) {
  auto file = fortio::RecordFile::load(path);
  if (!file) jobend("Cannot open the control input file: " + path);
  ins() = fortio::RecordFile(preprocess(file->records()));
  ins().rewind();
}

void tink() { tink(std::string(shared::trimmed(job_start().insnam))); }

}  // namespace control
