// How long a test waits for something it expects to end (a job, the device's answer, a step of
// another process) before it fails. A fast platform clock makes a test's pauses cheap; it must
// not make its limits as short, since the simulated device, other processes and a machine busy
// with other work run at real speed.
//
//   EXPECT_TRUE(platform::WaitForPrinterIdle(u"MFP", PatienceMs()));
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"

// `seconds` of real time at the speed the platform clock runs now, in the clock's milliseconds
// (at most 4e9, below the 32-bit limits of the calls that take them).
inline std::uint32_t PatienceMs(double seconds = 120) {
  return static_cast<std::uint32_t>(std::min(platform::ClockScale() * seconds * 1000.0, 4e9));
}
