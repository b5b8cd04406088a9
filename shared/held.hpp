// A 1-based table of at most Max entries that holds only the entries the job has used.
//
// The per-phase, per-site and per-list tables are indexed like fixed arrays (slot 0
// unused, tbl[p] for entry p), but a small job uses a few of their slots: allocating
// and clearing every slot up to the limit made start-up cost grow with the limits
// instead of the job. Writing entry i makes room for entries 0..i (new ones
// value-initialised); reading an entry the table does not hold yet gives an empty
// entry without growing the table, so readers never change it.
//
// The entries live in a std::deque so that growing never moves them: a reference to
// one entry stays valid while later entries are added.
//
// A new or unheld entry is T{} unless the Blank policy gives another (Blank::make()).
//
// Max is the table's extent, not a message: the readers check the limits with their
// own messages before writing. An index beyond Max is a fault of the caller.
//
// A chunk of a parallel loop never grows a table: the other chunks may be reading it.
// The table grows before the loop (hold), and the chunks write through at(), which
// never grows. The growing operator[] throws std::logic_error inside a loop, whether or
// not it would grow there, so a loop that reaches it is found by any job, not only by
// one whose entries happen not to be held yet (a look-up of a thread-local flag, on
// the accessor the writers use, not on the const one of the inner loops).
#pragma once

#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>

#include "shared/in_parallel.hpp"

namespace shared {

template <class T>
struct ValueInitialised {
  static T make() { return T{}; }
};

template <class T, int Max, class Blank = ValueInitialised<T>>
class Held {
 public:
  static constexpr std::size_t kExtent = static_cast<std::size_t>(Max) + 1;

  T& operator[](std::size_t i) {
    if (in_parallel_loop()) [[unlikely]] reached_in_loop(i);
    if (i >= entries_.size()) grow(i);
    return entries_[i];
  }
  // An entry already held, for a writer that must leave the table's shape as it is (a
  // chunk of a parallel loop); an entry not held is a fault of the caller.
  T& at(std::size_t i) {
    if (i >= entries_.size()) [[unlikely]]
      throw std::out_of_range("entry " + std::to_string(i) + " of a table holding " +
                              std::to_string(entries_.size()) + " is written before it is held");
    return entries_[i];
  }
  const T& operator[](std::size_t i) const {
    if (i >= entries_.size()) [[unlikely]] {
      check(i);
      return empty();
    }
    return entries_[i];
  }

  // Makes room for entries 0..n; never shrinks.
  void hold(int n) {
    if (n >= 0) (void)(*this)[static_cast<std::size_t>(n)];
  }
  // Entries held so far, slot 0 included (0 for a table never written).
  std::size_t held() const { return entries_.size(); }
  // The extent as a fixed array would have it: slots 0..Max.
  static constexpr std::size_t size() { return kExtent; }

 private:
  static void check(std::size_t i) {
    if (i >= kExtent)
      throw std::out_of_range("index " + std::to_string(i) + " beyond a table of " +
                              std::to_string(Max) + " entries");
  }
  [[noreturn]] static void reached_in_loop(std::size_t i) {
    throw std::logic_error("entry " + std::to_string(i) +
                           " of a growing table reached inside a parallel loop (write it through at())");
  }
  void grow(std::size_t i) {
    check(i);
    entries_.resize(i + 1, Blank::make());
  }
  static const T& empty() {
    static const T blank = Blank::make();  // immutable: shared by every table of this type
    return blank;
  }
  std::deque<T> entries_;
};

}  // namespace shared
