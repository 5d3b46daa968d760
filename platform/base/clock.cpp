#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "win/base.h"

namespace platform {
namespace {

using Real = std::chrono::steady_clock;

// Virtual time = anchorVirtual + (real now - anchorReal) * scale. Re-anchored when
// the scale changes so that the clock stays continuous.
struct ClockState {
  std::mutex mutex;
  Real::time_point anchorReal;
  double anchorVirtual = 0;  // virtual ms
  double scale = 1;
  std::string envText;
  std::atomic<std::uint32_t> tickOffset{0};

  ClockState() {
    anchorReal = Real::now();
    // Starts at the real monotonic milliseconds, like an uptime.
    anchorVirtual = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(anchorReal.time_since_epoch())
            .count());
    FollowEnvironment(anchorReal);
  }

  // The environment's scale wins whenever it changes, so that every copy of this
  // library in the process (modules link their own) and every child process
  // runs at the speed last set anywhere. Caller holds the mutex.
  void FollowEnvironment(Real::time_point now) {
    const char* env = std::getenv("MFP_CLOCK_SCALE");
    if (!env || envText == env) return;
    envText = env;
    char* end = nullptr;
    double s = std::strtod(env, &end);
    if (end == env || !(s > 0) || s == scale) return;
    anchorVirtual = VirtualAt(now);
    anchorReal = now;
    scale = s;
  }

  double VirtualAt(Real::time_point t) const {
    return anchorVirtual +
           std::chrono::duration<double, std::milli>(t - anchorReal).count() * scale;
  }
};

ClockState& State() {
  static ClockState* state = new ClockState();
  return *state;
}

}  // namespace

void SetClockScale(double scale) {
  if (!(scale > 0)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Real::time_point now = Real::now();
  s.anchorVirtual = s.VirtualAt(now);
  s.anchorReal = now;
  s.scale = scale;
  // Child processes started from here run at the same speed.
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", scale);
  ::setenv("MFP_CLOCK_SCALE", text, 1);
  s.envText = text;
}

double ClockScale() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.FollowEnvironment(Real::now());
  return s.scale;
}

namespace {

// The virtual time now, unrounded, and the scale it runs at.
double NowExact(double* scale = nullptr, Real::time_point* real = nullptr) {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  Real::time_point now = Real::now();
  s.FollowEnvironment(now);
  if (scale) *scale = s.scale;
  if (real) *real = now;
  return s.VirtualAt(now);
}

// Real time for `virtualMs` at `scale`, rounded up to the clock's tick; saturates.
Real::duration RealSpan(double virtualMs, double scale) {
  const double ns = std::ceil(virtualMs / scale * 1e6) + 1;
  if (!(ns < 1e17)) return Real::duration::max() / 2;
  return std::chrono::duration_cast<Real::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
}

}  // namespace

std::uint64_t NowMs() {
  const double v = NowExact();
  return v <= 0 ? 0 : static_cast<std::uint64_t>(v);
}

void SetTickCount(std::uint32_t tick) {
  State().tickOffset.store(tick - static_cast<std::uint32_t>(NowMs()));
}

std::chrono::steady_clock::time_point RealDeadline(std::uint32_t ms) {
  double scale = 1;
  Real::time_point now;
  NowExact(&scale, &now);
  return now + RealSpan(static_cast<double>(ms), scale);
}

Deadline Deadline::After(std::uint64_t ms) {
  return Deadline(NowExact() + static_cast<double>(ms));
}

Deadline Deadline::Never() {
  return Deadline(std::numeric_limits<double>::infinity());
}

bool Deadline::Infinite() const {
  return std::isinf(at_);
}

bool Deadline::Passed() const {
  return !Infinite() && NowExact() >= at_;
}

std::uint64_t Deadline::LeftMs() const {
  if (Infinite()) return std::numeric_limits<std::uint64_t>::max();
  const double left = at_ - NowExact();
  return left <= 0 ? 0 : static_cast<std::uint64_t>(std::ceil(left));
}

std::chrono::steady_clock::time_point Deadline::RealPoint() const {
  if (Infinite()) return Real::time_point::max();
  double scale = 1;
  Real::time_point now;
  const double left = at_ - NowExact(&scale, &now);
  return left <= 0 ? now : now + RealSpan(left, scale);
}

int Deadline::PollTimeoutMs() const {
  if (Infinite()) return -1;
  double scale = 1;
  const double left = at_ - NowExact(&scale);
  if (left <= 0) return 0;
  const double realMs = std::ceil(left / scale);
  return realMs >= (1 << 30) ? (1 << 30) : std::max(1, static_cast<int>(realMs));
}

}  // namespace platform

DWORD GetTickCount() {
  return static_cast<DWORD>(platform::NowMs()) + platform::State().tickOffset.load();
}

ULONGLONG GetTickCount64() {
  return platform::NowMs();
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  const platform::Deadline deadline = platform::Deadline::After(milliseconds);
  while (!deadline.Passed()) std::this_thread::sleep_until(deadline.RealPoint());
}
