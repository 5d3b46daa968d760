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

// The real-time point at which `ms` virtual milliseconds from now have passed (rounded up).
// A real-time wait until this point can still end a little early in virtual time (the scale
// may change while it waits): a bounded wait uses a Deadline and asks it again.
std::chrono::steady_clock::time_point RealDeadline(std::uint32_t ms);

// A point on the platform clock by which a bounded wait ends, and never before. Every real-time
// wait behind a platform time-out (poll, a condition variable, a timed mutex lock, a socket
// receive, a sleep) goes the same way:
//
//   platform::Deadline deadline = platform::Deadline::After(ms);
//   while (!ready) {
//     if (deadline.Passed()) return TimedOut;
//     poll(&fd, 1, deadline.PollTimeoutMs());   // or wait_until(deadline.RealPoint())
//   }
//
// A real-time wait may return before the platform clock has moved `ms` on (its time-out was
// rounded, the clock's scale changed meanwhile, a signal woke it): only Passed() decides that
// the time is up, so a caller that read NowMs() before the wait always sees at least `ms` pass.
class Deadline {
 public:
  static Deadline After(std::uint64_t ms);
  static Deadline Never();

  bool Infinite() const;
  bool Passed() const;
  // Virtual milliseconds left, rounded up (0 once passed).
  std::uint64_t LeftMs() const;
  // The real-time point at which the deadline passes at the current scale, rounded up;
  // steady_clock's maximum for a deadline that never passes.
  std::chrono::steady_clock::time_point RealPoint() const;
  // Real milliseconds left for poll(), rounded up and at most 2^30; -1 for never, 0 once passed.
  int PollTimeoutMs() const;

 private:
  explicit Deadline(double at) : at_(at) {}
  double at_;  // virtual milliseconds, exact; +infinity for never
};

}  // namespace platform
