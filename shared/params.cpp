/*
 * Recognises individual-peak labels purely by characters at fixed positions.
 */
#include "shared/params.hpp"

namespace shared {

bool is_peak_label(std::string_view label) {
  // Testing the length first keeps label[4] inside the view.
  if (label.size() < 7 || label.substr(0, 3) != "PPP" || label[4] != '_') return false;
  const auto dot = label.find('.');
  return dot != std::string_view::npos && dot >= 6;  // 0-based 6 = position 7
}

}  // namespace shared
