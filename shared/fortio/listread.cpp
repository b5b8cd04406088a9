// Placeholder until list-directed input lands.
#include "shared/fortio/read.hpp"

namespace fortio {
ReadResult read_list(RecordSource&, const InItems&) { return {ReadStatus::error, "not built"}; }
}  // namespace fortio
