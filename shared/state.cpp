/*
 * Serves command-line arguments out of the job's tables.
 */
#include "shared/state.hpp"

#include "shared/model.hpp"

namespace shared {

// n = 1 gives args[0]; n outside 1..size gives an empty string.
std::string Model::command_argument(int n) const {
  const auto& args = s_->command_line;
  if (n < 1 || static_cast<std::size_t>(n) > args.size()) return {};
  return args[static_cast<std::size_t>(n) - 1];
}

}  // namespace shared
