// 1-based storage as a type. The tables number their entries from 1 (reflection k,
// point i, parameter n), so each keeps slot 0 unused rather than shifting every index:
// `v(i)` takes the 1-based index directly and checks it against the length.
//
// Vec1<T> is a std::vector<T> (it converts to one wherever a routine takes a plain
// vector), so a routine that is handed a table reads it with the same numbering.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace shared {

// The slot of 1-based index i in a plain std::vector whose slot 0 is unused: for the
// arrays that routines receive as std::vector (the parameter vector A, main's point
// arrays). Tables of one's own are Vec1.
constexpr std::size_t ix(int i) { return static_cast<std::size_t>(i); }

[[noreturn]] inline void index_out_of_range(long long i, std::size_t size) {
  throw std::out_of_range("1-based index " + std::to_string(i) + " outside a table of " +
                          std::to_string(size == 0 ? 0 : size - 1) + " entries");
}

template <class T>
class Vec1 : public std::vector<T> {
 public:
  using Base = std::vector<T>;
  using Base::Base;
  Vec1() = default;
  Vec1(const Base& v) : Base(v) {}  // NOLINT(google-explicit-constructor): a plain vector is a Vec1
  Vec1(Base&& v) : Base(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  // Entry i (1-based; slot 0 unused). An index beyond the table is a fault of the
  // caller, reported rather than read past the end.
  T& operator()(int i) {
    if (static_cast<std::size_t>(i) >= this->size()) [[unlikely]]
      index_out_of_range(i, this->size());
    return Base::operator[](static_cast<std::size_t>(i));
  }
  const T& operator()(int i) const {
    if (static_cast<std::size_t>(i) >= this->size()) [[unlikely]]
      index_out_of_range(i, this->size());
    return Base::operator[](static_cast<std::size_t>(i));
  }

  // The highest index the table holds (0 for an empty table).
  int last() const { return this->empty() ? 0 : static_cast<int>(this->size()) - 1; }

  // Makes room for entries 1..n, new entries set to `fill`; never shrinks. The tables
  // grow with the job: the limits are checked by their readers, with their messages.
  void hold(int n, const T& fill = T{}) {
    const std::size_t need = static_cast<std::size_t>(n < 0 ? 0 : n) + 1;
    if (this->size() < need) this->resize(need, fill);
  }
};

}  // namespace shared
