// The tables of one layer for the job being run.
//
// Every job owns one instance of each layer's table struct (control::Job); while the job
// object lives, the layer's accessors (shared::controls(), crystal::metric(), ...) return
// the members of its instance. A new job is a new object with every table empty, so no
// state survives from one job (or one test) to the next. Code that runs without a job
// object (a fuzz target, a benchmark) gets one default instance per process.
#pragma once

namespace shared {

template <class Tables>
class Installed {
 public:
  static Tables& get() { return current_ != nullptr ? *current_ : fallback(); }

  // Makes `t` the current instance and returns the one it replaces (nullptr for none).
  static Tables* install(Tables* t) {
    Tables* previous = current_;
    current_ = t;
    return previous;
  }

 private:
  static Tables& fallback() {
    static Tables t;
    return t;
  }
  static inline Tables* current_ = nullptr;
};

}  // namespace shared
