// The tables of one job as the crystal layer's routines are given them: the numerical
// library's view (numlib/model.hpp) and the crystal layer's own tables.
#pragma once

#include "crystal/state.hpp"
#include "numlib/model.hpp"

namespace crystal {

class Model : public numlib::Model {
 public:
  Model(numlib::Model& below, CrystalTables& c) : numlib::Model(below), c_(&c) {}
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;

  GeneratorBlock& generator() { return c_->generator; }
  const GeneratorBlock& generator() const { return c_->generator; }
  SiteTables& sites() { return c_->sites; }
  const SiteTables& sites() const { return c_->sites; }
  Metric& metric() { return c_->metric; }
  const Metric& metric() const { return c_->metric; }
  ScatteringFactors& scattering_factors() { return c_->scattering_factors; }
  const ScatteringFactors& scattering_factors() const { return c_->scattering_factors; }
  SiteSymmetry& site_symmetry() { return c_->site_symmetry; }
  const SiteSymmetry& site_symmetry() const { return c_->site_symmetry; }

  friend bool operator==(const Model& a, const Model& b) {
    return static_cast<const numlib::Model&>(a) == b && a.c_ == b.c_;
  }

 private:
  CrystalTables* c_;
};

}  // namespace crystal
