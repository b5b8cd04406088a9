// Numbers that a formatted write cannot print. Fortran fills a field too narrow for its
// number with asterisks (and prints Infinity or NaN for a value that is no number): in
// a listing that is a sign for the reader, but in a file another program reads it is a
// datum lost. A writer of such a file watches its formatting and refuses the file
// instead of writing it so.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fortio {

// The first number a watch saw that its field could not take.
struct FieldOverflow {
  std::string value;       // the value in its shortest text ("99999999999", "1e+30", "nan")
  std::string descriptor;  // its edit descriptor ("F11.5", "I7")
  std::string format;      // the whole format text
  std::size_t item = 0;    // its place in the statement's list, from 0
};

// While one lives, every numeric field formatted on the thread that made it (and in the
// chunks of the parallel loops that thread starts, see Joined) that comes out as
// asterisks or as a non-number is noted; first() gives the earliest of them, the same
// whatever the number of threads: the first in the serial work, or in the lowest chunk
// of a loop. Watches nest: the innermost one on a thread is the one that notes.
class FieldWatch;

namespace detail {

// The watch of a thread, and the chunk of a parallel loop it runs for it.
struct WatchState {
  FieldWatch* watch = nullptr;
  int loop = 0;  // the loop whose chunk the thread runs for the watch (0: none)
  long chunk = 0;
};
inline WatchState& watch_state() {
  thread_local WatchState state;
  return state;
}

}  // namespace detail

class FieldWatch {
 public:
  FieldWatch();
  FieldWatch(const FieldWatch&) = delete;
  FieldWatch& operator=(const FieldWatch&) = delete;
  ~FieldWatch();

  const std::optional<FieldOverflow>& first() const { return first_; }

  // The watch of the calling thread; null when none.
  static FieldWatch* current() { return detail::watch_state().watch; }

  // Carries a thread's watch into one chunk of a parallel loop (on whatever thread runs
  // it). The loop takes begin_loop() of the caller's watch once, before its chunks.
  class Joined {
   public:
    Joined(FieldWatch* watch, int loop, long chunk) {
      if (watch == nullptr || loop == 0) return;
      joined_ = true;
      before_ = detail::watch_state();
      detail::watch_state() = {watch, loop, chunk};
    }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;
    ~Joined() {
      if (joined_) detail::watch_state() = before_;
    }

   private:
    bool joined_ = false;
    detail::WatchState before_;  // the thread's state outside the chunk
  };
  // A number for a loop about to start on the calling thread; 0 when the thread runs a
  // chunk already (a loop inside a chunk runs on that chunk's thread, in order).
  int begin_loop() {
    if (detail::watch_state().loop != 0) return 0;
    std::lock_guard lock(mutex_);
    return ++loops_;
  }

  // Notes an overflow on the calling thread (the formatting layer calls it).
  void note(FieldOverflow overflow);

 private:
  std::mutex mutex_;
  std::optional<FieldOverflow> first_;
  int first_loop_ = 0;   // the loop of first_ (0: serial work)
  long first_chunk_ = 0;
  int loops_ = 0;
  FieldWatch* outer_ = nullptr;  // the thread's watch before this one, and its loop
  int outer_loop_ = 0;
  long outer_chunk_ = 0;
};

// Whether the format `fmt` (one numeric field) gives the number v as a number: no
// asterisks and no Infinity or NaN in its place.
bool gives_number(std::string_view fmt, double v);

}  // namespace fortio
