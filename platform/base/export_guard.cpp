// The fault a test arms for the next guarded call on its thread (platform/export_guard.h).
#include "platform/export_guard.h"

#include <utility>

namespace platform {
namespace {

thread_local std::exception_ptr tArmedFault;

}  // namespace

void ThrowInNextGuardedCall(std::exception_ptr fault) {
  tArmedFault = std::move(fault);
}

namespace detail {

void RaiseArmedFault() {
  if (!tArmedFault) return;
  std::rethrow_exception(std::exchange(tArmedFault, nullptr));
}

}  // namespace detail
}  // namespace platform
