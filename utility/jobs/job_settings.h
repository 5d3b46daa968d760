// What the scan-to and copy jobs read alike: the resolution index, the brightness and
// contrast steps, and the scanner dialog's title.
#pragma once

#include <string>

namespace mervo {

// Resolution index 0..10 -> dots per inch (100 .. 1200); any other index 150.
int ResolutionDpi(int index);
// A brightness or contrast step (-10..10, held at the ends) as the tone curve's level: × 12.7,
// truncated toward zero.
int LevelOfStep(int step);
// The title of the scanner's own dialog (data-source ini, "DS" / "PRODUCTFAMILY"); empty when
// none is known.
std::string ProductFamily();

}  // namespace mervo
