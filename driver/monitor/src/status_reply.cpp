/*
 * Turns a device's status reply into a status, a detail and a device-cancel flag. A reply of at
 * least 10 bytes with '@' in either of its first two bytes is scanned for every "CODE=" followed
 * by five digits, and each such code is looked up in a fixed table. Later codes override earlier
 * ones, and a code missing from the table sets the unknown status.
 */
#include "monitor/status_reply.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace lm {
namespace {

struct CodeRow {
  DWORD code;
  WORD status;
  int detail;  // -1: unchanged
};

// A row with detail -1 keeps whatever detail an earlier code or the default left.
constexpr CodeRow kCodes[] = {
    {10001, 64, 131}, {10003, 64, 130}, {10006, 64, 131}, {10007, 117, -1}, {10051, 64, 132},
    {12001, 2, -1},   {30094, 35, -1},  {30096, 34, -1},  {32053, 64, 134}, {40000, 64, 133},
    {40010, 6, -1},   {40021, 5, -1},   {40022, 33, -1},  {40057, 1, -1},   {40089, 3, 129},
    {40122, 3, 128},  {41000, 32, -1},  {99998, 7, 128},
};

}  // namespace

DeviceStatus ParseStatusReply(const char* reply, std::size_t length) {
  DeviceStatus result;
  length = std::min(length, kStatusReplyMax);
  if (!reply || length < 10 || (reply[0] != '@' && reply[1] != '@')) return result;
  for (std::size_t at = 0; at + 10 <= length; ++at) {
    if (std::memcmp(reply + at, "CODE=", 5) != 0) continue;
    DWORD code = 0;
    bool digits = true;
    for (std::size_t k = at + 5; k < at + 10; ++k) {
      if (reply[k] < '0' || reply[k] > '9') {
        digits = false;
        break;
      }
      code = code * 10 + static_cast<DWORD>(reply[k] - '0');
    }
    if (!digits) continue;
    const CodeRow* row = std::find_if(std::begin(kCodes), std::end(kCodes),
                                      [code](const CodeRow& r) { return r.code == code; });
    if (row == std::end(kCodes)) {
      result.status = kStatusUnknown;
      continue;
    }
    result.status = row->status;
    if (row->detail >= 0) result.detail = static_cast<WORD>(row->detail);
    // Row 10007 gives status 117 and leaves the detail alone; only this code raises the cancel
    // flag.
    if (code == 10007) result.deviceCancel = true;
  }
  return result;
}

}  // namespace lm
