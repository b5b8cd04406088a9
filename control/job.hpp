// The job sequence of VORNIK.
#pragma once

namespace control {

// Runs one job from start-up to its end; always leaves through jobend.
[[noreturn]] void run_job();

}  // namespace control
