/*
 * Supplies the plot-file writers with a reflection's shift-corrected angle in degrees and with
 * IGOR command text, whose font size code goes through igor_number.
 */
#include "output/plotfile.hpp"

#include <cstddef>

#include "output/model.hpp"
#include "pattern/reflcols.hpp"
#include "shared/controls.hpp"
#include "shared/reflections.hpp"
#include "shared/units.hpp"

namespace output {

double posdiff(const output::Model& m, int k) {
  const auto& R = m.reflections();
  const auto& C = m.reflcols();
  const auto uk = static_cast<std::size_t>(k);
  const int nprfn = m.controls().NPRFN;
  // The table angle and the shift are both in radians, so they are subtracted first and converted
  // once.
  if (nprfn == 0) return (R.TWOTH[uk] - C.PSHIFT0[uk]) * shared::kDataRadToDeg;
  if (nprfn >= 1 && nprfn <= 3) return (R.TWOTH[uk] - C.PSHIFT1[uk]) * shared::kDataRadToDeg;
  return 0.0;
}

std::string igor_number(int value, int w) {
  std::string text = std::to_string(value);
  // For w = 2, 7 becomes " 7" and 123 stays as it is; the size test also keeps the unsigned
  // subtraction from wrapping.
  if (text.size() < static_cast<std::size_t>(w)) text.insert(0, static_cast<std::size_t>(w) - text.size(), ' ');
  return text;
}

void igor_axis_labels(fortio::FileText& out, int size) {
  const std::string code = igor_number(size, 2);
  // 0xA1 0xBC: the degree sign in the Symbol font.
  out.put("X Label left \"\\F'Times'\\Z" + code + "Intensity\"\n");
  out.put("X Label bottom \"\\F'Times'\\Z" + code + "2\\F'Symbol'\\f02q\\f00\\F'Times'  / \\F'Symbol'\xA1\xBC\"\n");
}

}  // namespace output
