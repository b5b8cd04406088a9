/*
 * Joins the installed tables of three layers into one model.
 */
#include "pattern/model.hpp"

namespace pattern {

// The pattern tables are held by pointer and must outlive the result.
Model Model::current() {
  return Model(shared::InstalledShared::get(), crystal::InstalledCrystal::get(), InstalledPattern::get());
}

}  // namespace pattern
