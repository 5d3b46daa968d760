// MERVO_TRACE=<file>: one line per command received, connection change and list sent, for the
// demo and for people watching the utility work. Safe from any thread.
#pragma once

#include <string>

namespace mervo {
void Trace(const std::string& line);
}  // namespace mervo
