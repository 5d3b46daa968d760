// The fault a test arms for the next guarded call on its thread (platform/export_guard.h).
#include "platform/export_guard.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

thread_local std::exception_ptr tArmedFault;

// The armed fault points; the count lets an unarmed point pass without the lock.
struct ArmedPoint {
  const char* point;
  std::exception_ptr fault;
};
std::atomic<int> gArmedPoints{0};
std::mutex gPointsLock;
std::vector<ArmedPoint>& Points() {
  static auto* points = new std::vector<ArmedPoint>;  // lives as long as the process
  return *points;
}

}  // namespace

void ThrowInNextGuardedCall(std::exception_ptr fault) {
  tArmedFault = std::move(fault);
}

void ThrowAtFaultPoint(const char* point, std::exception_ptr fault) {
  std::lock_guard<std::mutex> hold(gPointsLock);
  Points().push_back({point, std::move(fault)});
  gArmedPoints.fetch_add(1, std::memory_order_release);
}

std::size_t DisarmFaultPoints() {
  std::lock_guard<std::mutex> hold(gPointsLock);
  const std::size_t armed = Points().size();
  Points().clear();
  gArmedPoints.store(0, std::memory_order_release);
  return armed;
}

void FaultPoint(const char* point) {
  if (gArmedPoints.load(std::memory_order_acquire) == 0) return;
  std::exception_ptr fault;
  {
    std::lock_guard<std::mutex> hold(gPointsLock);
    auto& points = Points();
    for (auto it = points.begin(); it != points.end(); ++it) {
      if (std::strcmp(it->point, point) != 0) continue;
      fault = std::move(it->fault);
      points.erase(it);
      gArmedPoints.fetch_sub(1, std::memory_order_release);
      break;
    }
  }
  if (fault) std::rethrow_exception(fault);
}

namespace detail {

void RaiseArmedFault() {
  if (!tArmedFault) return;
  std::rethrow_exception(std::exchange(tArmedFault, nullptr));
}

}  // namespace detail
}  // namespace platform
