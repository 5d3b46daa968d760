// ConvertToJbg: a portable bitmap file (P1, P2, P4, P5) to a JBIG bi-level image entity, with
// JBIG-KIT's encoder and these parameters: one resolution layer (D = 0), order ILEAVE, options
// TPDON | TPBON | DPON, L0 = min(height, 128) lines a stripe (at least 2), MX = MY = 0. Grey
// values are split into bit planes in Gray code and every plane is encoded.
//
// The answer is the length of the file written, counted from 0 for every conversion; 0 means
// the conversion failed (its reason went to the standard error stream) and nothing usable was
// written. The output is created without following a symbolic link.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "flash/pbm.h"

namespace flash {

long ConvertToJbg(const std::string& input, const std::string& output);

// The same encoding of an image already read; appends the JBIG data to *out. False when memory
// runs out.
bool EncodeJbg(const PbmImage& image, std::vector<BYTE>* out);

}  // namespace flash
