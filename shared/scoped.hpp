// Values set for a scope and put back when it ends, however it ends.
#pragma once

#include <utility>

namespace shared {

// Holds `place` at `value` while it lives (or at what it is given meanwhile); then puts
// back what `place` held before, so that of two nested in one another the inner one
// leaves the outer one's value in place, and the outer one the value found first.
template <class T>
class ScopedValue {
 public:
  ScopedValue(T& place, T value) : place_(place), was_(std::exchange(place, std::move(value))) {}
  // Keeps what `place` holds now, to put it back whatever is done to it meanwhile.
  explicit ScopedValue(T& place) : place_(place), was_(place) {}
  ~ScopedValue() { place_ = std::move(was_); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  T& place_;
  T was_;
};

}  // namespace shared
