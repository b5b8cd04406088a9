// Shared pieces of the fuzz targets: bytes to lines, and a sink for the listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "shared/listing.hpp"

namespace fuzz {

inline std::vector<std::string> lines_of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  return lines;
}

// Keeps the listing of one input out of the terminal and from growing without end.
struct QuietListing {
  std::ostringstream sink;
  QuietListing() { shared::set_listing(&sink); }
  ~QuietListing() { shared::set_listing(nullptr); }
};

}  // namespace fuzz
