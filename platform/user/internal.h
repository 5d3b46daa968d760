// Shared between the window registry and its socket side.
#pragma once

#include <cstdint>
#include <string>

#include "platform/user.h"
#include "win/types.h"

namespace platform::user::detail {

// Requests on a published window's socket: one fixed record in, one answer out, per connection.
enum class Op : std::uint32_t { Post = 1, Show = 2, IsIconic = 3 };

struct Request {
  std::uint32_t op;
  std::uint32_t message;  // the message of Post, the command of Show
  std::uint64_t wParam;
  std::int64_t lParam;
};
MFP_ASSERT_SIZE(Request, 24);

struct Answer {
  std::int64_t result;  // Post: 1/0; Show: previously visible; IsIconic: 1/0; -1 refused
};
MFP_ASSERT_SIZE(Answer, 8);

// What a socket name says about its window.
struct PublishedName {
  DWORD processId = 0;
  DWORD threadId = 0;
  std::uint32_t sequence = 0;
  std::string className;
  std::string caption;
};

// "<pid>.<tid>.<seq>.<class hex>.<caption hex>"; empty when class or caption is too long for a
// file name.
std::string EncodeName(const PublishedName& name);
bool DecodeName(const std::string& fileName, PublishedName* name);

// The hook every listener calls with each request it has read (SetRequestHook).
RequestHook& Hook();

// Listens for one published window until Stop.
class SocketListener;
SocketListener* StartListener(const std::string& path, HWND window);
void StopListener(SocketListener* listener);

// One request to another process's window. Gone: nobody listened there when it was asked (the
// socket is a leftover). Ended: the peer took the call and closed it unanswered, and nobody
// listens there now (its process ended during the exchange). NoAnswer: the peer did not take
// the call or answer it within the time-out (its process stopped or hangs); it is still there.
// Failed: any other failure (a peer of another user); the peer may still be there.
enum class CallStatus { Ok, Gone, Ended, NoAnswer, Failed };
CallStatus CallRemote(const std::string& path, const Request& request, Answer* answer);

}  // namespace platform::user::detail
