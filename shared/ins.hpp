// The preprocessed control input: one record per surviving line of the control input,
// read in order by every control-input reader (with backspace by one record).
#pragma once

#include "shared/fortio/records.hpp"

namespace shared {

}  // namespace shared
