#include "crystal/sites.hpp"

namespace crystal {

SiteTables& sites() {
  static SiteTables t;
  return t;
}

}  // namespace crystal
