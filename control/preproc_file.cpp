// The preprocessor's file side: the control input in, m.ins() out.
#include "shared/ins.hpp"
#include "control/model.hpp"
#include "shared/jobend.hpp"
#include "control/preproc.hpp"
#include "shared/fortio/records.hpp"
#include "shared/fortio/text.hpp"

namespace control {

void tink(control::Model& m, const std::string& path) {
  m.ins() = fortio::RecordFile(preprocess(m, shared::load_control_input(path), m.ins_origins()));
  m.ins().rewind();
}

void tink(control::Model& m) { tink(m, std::string(shared::trimmed(m.job_start().insnam))); }

}  // namespace control
