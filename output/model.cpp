/*
 * Joins the refinement's current tables with the installed output tables, kept by pointer.
 */
#include "output/model.hpp"

namespace output {

Model Model::current() { return Model(refine::Model::current(), InstalledOutput::get()); }

}  // namespace output
