// Wall-clock marks of a job's stages, for measuring where its time goes: with
// VORNIK_STAGE_TIMES set in the environment, each StageMark writes one line
// "stage NAME BEGIN END" (seconds on a monotonic clock) to stderr when it ends;
// without it, nothing is written and a mark costs one test of a flag. Marks may nest.
// tools/stage_times.py turns the lines of one or more runs into a table.
#pragma once

namespace shared {

class StageMark {
 public:
  explicit StageMark(const char* name);
  ~StageMark();
  StageMark(const StageMark&) = delete;
  StageMark& operator=(const StageMark&) = delete;

 private:
  const char* name_;
  double begin_ = 0.0;
};

}  // namespace shared
