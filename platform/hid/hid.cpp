// The HID calls: the device-information set of an enumeration pass, the interface detail, the
// attributes of an open device, and the "\\?\hid#" device namespace that CreateFileA opens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal.h"
#include "win/hid.h"

namespace platform::hid {

namespace {

// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID kHidClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

std::mutex gBackendMutex;
// False until SetBackend runs or CurrentBackend first reads the environment.
bool gBackendChosen = false;
Backend gBackend = Backend::Devsim;

// Holds the interfaces found when the set was created. Later attaches and detaches do not change
// it.
class DeviceInfoSet : public platform::KernelObject {
 public:
  explicit DeviceInfoSet(std::vector<detail::Interface> members) : members(std::move(members)) {}
  std::vector<detail::Interface> members;
};

// The access mode is ignored. For example, ".../devsim&3#{...}" yields the instance "devsim&3",
// which opens device "3" of the Devsim backend.
HANDLE OpenInterface(const char* name, DWORD /*access*/) {
  std::string instance;
  if (!detail::InstanceOf(name, &instance)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (instance.rfind("devsim&", 0) == 0) return detail::OpenDevsim(instance.substr(7));
  if (instance.rfind("hidraw&", 0) == 0) return detail::OpenHidapi(instance.substr(7));
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

// The namespace is in place before any caller can hold a path to open.
const bool gNamespace = [] {
  // Runs during static initialization.
  platform::RegisterDeviceNamespace("\\\\?\\hid#", OpenInterface);
  return true;
}();

}  // namespace

// Takes precedence over the environment variable from then on.
void SetBackend(Backend backend) {
  std::lock_guard lock(gBackendMutex);
  gBackend = backend;
  gBackendChosen = true;
}

// The environment is read at most once. Only the exact value "hidapi" selects Hidapi, and later
// changes to the variable are ignored.
Backend CurrentBackend() {
  std::lock_guard lock(gBackendMutex);
  if (!gBackendChosen) {
    const char* env = std::getenv("MFP_HID_BACKEND");
    gBackend = env && std::strcmp(env, "hidapi") == 0 ? Backend::Hidapi : Backend::Devsim;
    gBackendChosen = true;
  }
  return gBackend;
}

namespace detail {

// Any device object that does not override Write rejects writes.
BOOL HidObject::Write(const void*, DWORD, DWORD*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

// IDs are printed as four lowercase hex digits. The head is 26 characters: "\\?\hid#" (8),
// "vid_xxxx" (8), "&pid_xxxx" (9) and "#" (1). It fits the 40-byte buffer.
std::string InterfacePath(const Identity& identity, const std::string& instance) {
  char head[40];
  std::snprintf(head, sizeof head, "\\\\?\\hid#vid_%04x&pid_%04x#", identity.vendorId,
                identity.productId);
  return head + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

bool InstanceOf(const std::string& path, std::string* instance) {
  // Skip "\\?\hid#vid_....&pid_....#"; the instance runs to the next '#'.
  constexpr std::size_t kHead = 4 + 4 + 8 + 1 + 8 + 1;
  // Only the length and the '#' ending the head are checked; the head's other characters are not
  // compared. The instance needs a closing '#' after it and must not be empty.
  if (path.size() <= kHead || path[kHead - 1] != '#') return false;
  const std::size_t end = path.find('#', kHead);
  if (end == std::string::npos) return false;
  *instance = path.substr(kHead, end - kHead);
  return !instance->empty();
}

}  // namespace detail
}  // namespace platform::hid

using platform::hid::DeviceInfoSet;

void HidD_GetHidGuid(LPGUID hidGuid) {
  if (hidGuid) *hidGuid = platform::hid::kHidClass;
}

// A handle that is not a HID device gives ERROR_INVALID_HANDLE. A null output gives
// ERROR_INVALID_PARAMETER.
BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  auto object = platform::LookupHandleAs<platform::hid::detail::HidObject>(device);
  if (!object || !attributes) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  const platform::hid::Identity id = object->Attributes();
  attributes->Size = sizeof *attributes;
  attributes->VendorID = id.vendorId;
  attributes->ProductID = id.productId;
  attributes->VersionNumber = id.version;
  return 1;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR /*enumerator*/, HWND /*parent*/,
                              DWORD flags) {
  using namespace platform::hid;
  (void)gNamespace;
  // Without DIGCF_DEVICEINTERFACE the call fails. Any other class, or a null class, yields a valid
  // but empty set.
  if (!(flags & DIGCF_DEVICEINTERFACE) || !classGuid || !(*classGuid == kHidClass)) {
    // Only the HID interface class is known here: its set is the only non-empty one.
    if (!(flags & DIGCF_DEVICEINTERFACE)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return INVALID_HANDLE_VALUE;
    }
    return platform::NewHandle(std::make_shared<DeviceInfoSet>(std::vector<detail::Interface>{}));
  }
  // Enumeration happens now, through whichever backend is current.
  auto members =
      CurrentBackend() == Backend::Hidapi ? detail::EnumerateHidapi() : detail::EnumerateDevsim();
  return platform::NewHandle(std::make_shared<DeviceInfoSet>(std::move(members)));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA /*deviceInfo*/,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
  auto info = platform::LookupHandleAs<DeviceInfoSet>(set);
  if (!info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!interfaceData || interfaceData->cbSize != sizeof *interfaceData || !interfaceClassGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // ERROR_NO_MORE_ITEMS at the end of the members is what ends a caller's enumeration loop.
  if (memberIndex >= info->members.size() || !(*interfaceClassGuid == platform::hid::kHidClass)) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  interfaceData->InterfaceClassGuid = *interfaceClassGuid;
  interfaceData->Flags = SPINT_ACTIVE;
  // Stores the index plus one, so 0 marks data never filled in here. The detail call relies on
  // this.
  interfaceData->Reserved = memberIndex + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA /*deviceInfo*/) {
  auto info = platform::LookupHandleAs<DeviceInfoSet>(set);
  if (!info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Accepts only interface data filled in by the enumeration call for a member of this set.
  if (!interfaceData || interfaceData->Reserved == 0 ||
      interfaceData->Reserved > info->members.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string& path = info->members[interfaceData->Reserved - 1].path;
  // The fixed part up to DevicePath, plus the path and its NUL.
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (requiredSize) *requiredSize = needed;
  // A sizing call passes no buffer and a size of 0. It fails with ERROR_INSUFFICIENT_BUFFER after
  // setting the required size.
  if (!detail) {
    if (detailSize != 0) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize must be the fixed struct's size, not the full buffer size.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  // Only handles to device-information sets are closed here.
  if (!platform::LookupHandleAs<DeviceInfoSet>(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(set);
}
