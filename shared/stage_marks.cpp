#include "shared/stage_marks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace shared {

namespace {

// Read once: the switch holds for the whole process.
bool marking() {
  static const bool on = std::getenv("VORNIK_STAGE_TIMES") != nullptr;
  return on;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

StageMark::StageMark(const char* name) : name_(name) {
  if (marking()) begin_ = seconds();
}

StageMark::~StageMark() {
  if (marking()) std::fprintf(stderr, "stage %s %.6f %.6f\n", name_, begin_, seconds());
}

}  // namespace shared
