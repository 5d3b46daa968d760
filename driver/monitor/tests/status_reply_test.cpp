#include "monitor/status_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusReply, EveryCode) {
  struct Row {
    const char* code;
    WORD status, detail;
  };
  // The detail of codes that leave it unchanged stays at its start value, 0.
  const Row rows[] = {
      {"10001", 64, 131}, {"10003", 64, 130}, {"10006", 64, 131},  {"10007", 117, 0},
      {"10051", 64, 132}, {"12001", 2, 0},    {"30094", 35, 0},    {"30096", 34, 0},
      {"32053", 64, 134}, {"40000", 64, 133}, {"40010", 6, 0},     {"40021", 5, 0},
      {"40022", 33, 0},   {"40057", 1, 0},    {"40089", 3, 129},   {"40122", 3, 128},
      {"41000", 32, 0},   {"99998", 7, 128},  {"12345", 65535, 0}, {"00000", 65535, 0},
  };
  for (const Row& row : rows) {
    const std::string reply = std::string("@PJL INFO STATUS CODE=") + row.code + "\r\n";
    const lm::DeviceStatus s = lm::ParseStatusReply(reply.data(), reply.size());
    EXPECT_EQ(s.status, row.status) << row.code;
    EXPECT_EQ(s.detail, row.detail) << row.code;
    EXPECT_EQ(s.deviceCancel, std::string(row.code) == "10007") << row.code;
  }
}

TEST(StatusReply, ShapesOfReplies) {
  struct Case {
    std::string reply;
    WORD status, detail;
  };
  // Replies with the code after 90 and after 85 bytes of text.
  std::string late(91, ' '), lastFits(86, ' ');
  late[0] = lastFits[0] = '@';
  late.append("CODE=40022");
  lastFits.append("CODE=40022");
  const Case cases[] = {
      {"@CODE=40022", 33, 0},
      {" @CODE=10051", 64, 132},            // '@' in byte 1
      {"  @CODE=10001", 0, 0},              // '@' only in byte 2
      {"PJL CODE=10001", 0, 0},             // no '@'
      {"@CODE=1", 0, 0},                    // shorter than 10 bytes
      {"@CODE=1000", 0, 0},                 // 10 bytes, but the code is not whole
      {"@xxxxCODE=40021", 5, 0},            // the code at length - 10
      {"@xxxxCODE=4002", 0, 0},             // one byte short of it
      {"@CODE=4a022", 0, 0},                // not five digits
      {"@CODE=40089;CODE=30094", 35, 129},  // the last code's status, the last detail given
      {"@CODE=10001;CODE=40022", 33, 131},
      {"@CODE=40122;CODE=40089;CODE=12001", 2, 129},
      {late, 0, 0},       // past the 96 bytes of a reply
      {lastFits, 33, 0},  // ends at byte 96
  };
  for (const Case& c : cases) {
    const lm::DeviceStatus s = lm::ParseStatusReply(c.reply.data(), c.reply.size());
    EXPECT_EQ(s.status, c.status) << c.reply;
    EXPECT_EQ(s.detail, c.detail) << c.reply;
  }
  EXPECT_EQ(lm::PackStatus(64, 131), 64u | (131u << 16));
}

}  // namespace
