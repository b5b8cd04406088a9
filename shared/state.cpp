#include "shared/state.hpp"

#include "shared/model.hpp"

namespace shared {

std::vector<double>& sigma_for_params(SharedTables& t) {
  t.job_arrays.SIGMA.hold(static_cast<int>(t.params.A.size()) - 1);
  return t.job_arrays.SIGMA;
}

std::string Model::command_argument(int n) const {
  const auto& args = s_->command_line;
  if (n < 1 || static_cast<std::size_t>(n) > args.size()) return {};
  return args[static_cast<std::size_t>(n) - 1];
}

}  // namespace shared
