// Placeholder until the format layer lands.
#include "shared/fortio/format.hpp"
#include "shared/fortio/read.hpp"

namespace fortio {
std::vector<std::string> format_records(std::string_view, const Items&) { return {}; }
std::string format_items(std::string_view fmt, const Items& items) {
  std::string out;
  for (auto& r : format_records(fmt, items)) { out += r; out += '\n'; }
  return out;
}
std::string check_format(std::string_view) { return {}; }
ReadResult read_formatted(RecordSource&, std::string_view, const InItems&) { return {ReadStatus::error, "not built"}; }
ReadResult read_formatted_record(std::string_view, std::string_view, const InItems&) { return {ReadStatus::error, "not built"}; }
}  // namespace fortio
