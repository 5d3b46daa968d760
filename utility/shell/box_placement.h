// Where a message box opens on a desktop of one monitor or several side by side, worked out from
// the monitors' geometry alone, so that a test can give it any desktop.
//
// A box belongs on the monitor of the window it was opened for: its owner when that is shown,
// else the program's window the person was last in (shown or activated). It opens centred on
// that window, and wholly inside that monitor's free area (less panels and docks), its frame
// included, never pushed onto another monitor. With no such window shown it opens centred on the
// free area of the monitor where the program's last shown window was, else of the monitor under
// the pointer, as a dialog without a parent does.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace mervo {

// One monitor: its whole geometry and the free area windows may take.
struct Monitor {
  QRect geometry;
  QRect available;
};

// What a box is opened for.
struct BoxAnchor {
  std::optional<QRect> window;     // the frame of the shown window to centre on
  std::optional<QRect> lastShown;  // else: the frame the program's last shown window had
  QPoint pointer;                  // else: where the pointer is
};

// The monitor a box opened for `anchor` belongs on: the one holding most of the anchor's window,
// else the one under the pointer; one that holds neither is the one nearest to it. -1 when there
// is no monitor.
int BoxMonitor(const std::vector<Monitor>& monitors, const BoxAnchor& anchor);

// The frame of a box whose frame has `size`, as it should open: centred on the anchor's window,
// or on the free area of its monitor, then moved wholly inside that free area (a frame larger
// than the area keeps its top left corner, where the title bar is, at the area's top left). An
// empty rectangle when there is no monitor.
QRect PlaceBoxFrame(QSize size, const std::vector<Monitor>& monitors, const BoxAnchor& anchor);

}  // namespace mervo
