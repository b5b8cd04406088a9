#include "shared/params.hpp"

namespace shared {

Parameters& params() {
  static Parameters p;
  return p;
}

LabelTable& labels() {
  static LabelTable t;
  return t;
}

ParamIndex& param_index() {
  static ParamIndex k;
  return k;
}

CycleLists& cycle_lists() {
  static CycleLists c;
  return c;
}

bool is_peak_label(std::string_view label) {
  if (label.size() < 7 || label.substr(0, 3) != "PPP" || label[4] != '_') return false;
  const auto dot = label.find('.');
  return dot != std::string_view::npos && dot >= 6;  // 0-based 6 = position 7
}

}  // namespace shared
