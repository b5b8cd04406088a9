// The tables of one job as the numerical library's routines are given them: the
// foundation's view (shared/model.hpp) and the library's own state.
#pragma once

#include "numlib/state.hpp"
#include "shared/model.hpp"

namespace numlib {

class Model : public shared::Model {
 public:
  Model(shared::Model& below, NumlibTables& n) : shared::Model(below), n_(&n) {}
  Model(Model&) = default;
  Model(const Model&) = delete;
  Model(Model&&) = default;

  MessageState& message_state() { return n_->message_state; }
  const MessageState& message_state() const { return n_->message_state; }
  ErrorPackage& error_package() { return n_->error_package; }
  const ErrorPackage& error_package() const { return n_->error_package; }
  SfminState& sfmin_state() { return n_->sfmin_state; }
  const SfminState& sfmin_state() const { return n_->sfmin_state; }
  SilupState& silup_state() { return n_->silup_state; }
  const SilupState& silup_state() const { return n_->silup_state; }
  // The machine's note belongs to the listing, which a read-only view writes too.
  std::once_flag& machine_noted() const { return n_->machine_noted; }

  friend bool operator==(const Model& a, const Model& b) {
    return static_cast<const shared::Model&>(a) == b && a.n_ == b.n_;
  }

 private:
  NumlibTables* n_;
};

}  // namespace numlib
