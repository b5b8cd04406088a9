// The preprocessor's file side: the control input in, shared::ins() out.
#include "shared/ins.hpp"
#include "shared/jobend.hpp"
#include "control/preproc.hpp"
#include "shared/fortio/records.hpp"
#include "shared/text.hpp"

namespace control {

void tink(const std::string& path) {
  auto file = fortio::RecordFile::load(path);
  if (!file) shared::jobend("Cannot open the control input file: " + path);
  shared::ins() = fortio::RecordFile(preprocess(file->records(), shared::ins_origins()));
  shared::ins().rewind();
}

void tink() { tink(std::string(shared::trimmed(shared::job_start().insnam))); }

}  // namespace control
