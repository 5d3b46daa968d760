// The host's test page as a display list, laid out on the page a driver gives.
#pragma once

#include <string>

#include "platform/display_list.h"

namespace print_demo {

// The test page: a frame, a heading and lines of text, lines of several widths and
// styles, filled figures, hatched and coloured rectangles, a grey ramp and a colour image.
// Laid out on whatever page the driver gives (a whole sheet, or one cell of an N-up sheet):
// a page smaller than the design's 4100 x 3100 dots gets the whole design scaled down, and the
// ramp and the photo share the room left below the figures, one above the other where it is
// tall enough, side by side where it is not.
platform::PageList TestPage(LONG w, LONG h, const std::string& font);

}  // namespace print_demo
