// A test control of the PDF writer, not part of its interface.
#pragma once

#include <cstddef>

namespace platform::pdf {

// Lowers what the writer may hold of a document in memory, for the whole process (never above
// its own bound): a document larger is held by its file alone, as one the memory cannot hold.
void LimitHeldBytes(std::size_t bytes);

}  // namespace platform::pdf
