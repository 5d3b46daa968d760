// The one clock behind every tick count, sleep and timed wait of the platform layer.
// Tests may run it fast: with a scale of 100, Sleep(1000) returns after 10 ms of real
// time and GetTickCount advances 100 ms per real millisecond.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Virtual milliseconds per real millisecond (default 1; MFP_CLOCK_SCALE in the
// environment sets it for a whole process). Changing it keeps the clock continuous.
void SetClockScale(double scale);
double ClockScale();

// Virtual milliseconds since an arbitrary start, monotonic.
std::uint64_t NowMs();

// Moves the 32-bit tick count so that GetTickCount answers `tick` now (wrap tests).
void SetTickCount(std::uint32_t tick);

// The real-time point at which `ms` virtual milliseconds from now have passed.
std::chrono::steady_clock::time_point RealDeadline(std::uint32_t ms);

}  // namespace platform
