// TEST UNIT READY, REQUEST SENSE and INQUIRY.
#include "devsim/device.h"

namespace devsim {
namespace {

// These six-byte blocks carry their allocation length in byte 4 alone, so at most 255 bytes go
// back.
std::uint32_t AllocationByte4(const Cdb& cdb) {
  return cdb[4];
}

void TestUnitReady(Device& device, Exchange& x) {
  if (!device.State().ready) x.CheckCondition(kSenseNotReady, 0x04, 0x01);  // becoming ready
}

void RequestSense(Device& device, Exchange& x) {
  const auto reply = BuildSenseReply(device.State().pendingSense);
  x.dataIn.assign(reply.begin(), reply.end());
  // Execute leaves pendingSense alone after a successful REQUEST SENSE, so this reset is what
  // empties it.
  device.State().pendingSense = Sense{};
}

void Inquiry(Device& device, Exchange& x) {
  // No vital-product-data pages.
  if ((x.cdb[1] & 0x01) != 0 || x.cdb[2] != 0) {
    // ASC 0x24 marks an invalid field, and the check condition also drops any reply data.
    x.IllegalRequest(0x24);
    return;
  }
  const InquiryBytes& bytes = device.State().inquiry;
  x.dataIn.assign(bytes.begin(), bytes.end());
}

}  // namespace

void InstallCoreCommands(CommandRegistry& registry) {
  registry.Register(kOpTestUnitReady, CommandHandler{DataPhase::None, nullptr, 0, TestUnitReady});
  registry.Register(kOpRequestSense,
                    CommandHandler{DataPhase::In, AllocationByte4, 0, RequestSense});
  registry.Register(kOpInquiry, CommandHandler{DataPhase::In, AllocationByte4, 0, Inquiry});
}

}  // namespace devsim
