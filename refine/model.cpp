/*
 * Joins the current pattern model with the installed refinement tables.
 */
#include "refine/model.hpp"

namespace refine {

// Holds only a pointer to the refinement tables, which must outlive it.
Model Model::current() { return Model(pattern::Model::current(), InstalledRefine::get()); }

}  // namespace refine
