/*
 * Pure geometry that decides where a message box opens, with no window system involved. BoxMonitor
 * picks the monitor from the anchor, preferring the owner window, then the last shown frame, then
 * the pointer. PlaceBoxFrame centres the frame and clamps it into that monitor's free area. Areas
 * and squared distances are computed in 64 bits, because width times height or a squared offset
 * can overflow int on large desktops.
 */
#include "box_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace mervo {

namespace {

std::int64_t Area(const QRect& rect) {
  // An empty rectangle, such as the intersection of frames that do not overlap, counts as zero
  // area.
  return rect.isEmpty() ? 0 : std::int64_t{rect.width()} * rect.height();
}

// How far `point` lies outside `rect` (0 inside it).
std::int64_t Distance(const QRect& rect, const QPoint& point) {
  // QRect::right() is left + width - 1: for a rect at x 0 with width 100, a point at x 105 gives
  // dx = 6 and a squared distance of 36.
  const std::int64_t dx = std::max({rect.left() - point.x(), point.x() - rect.right(), 0});
  const std::int64_t dy = std::max({rect.top() - point.y(), point.y() - rect.bottom(), 0});
  return dx * dx + dy * dy;
}

// Returns the monitor nearest to the point, with ties going to the lower index; it returns -1 only
// for an empty list.
int MonitorAt(const std::vector<Monitor>& monitors, const QPoint& point) {
  int best = -1;
  std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
    const std::int64_t d = Distance(monitors[i].geometry, point);
    if (d < nearest) {
      nearest = d;
      best = i;
    }
  }
  return best;
}

// Returns the monitor sharing the most area with the frame, with ties going to the lower index; a
// frame off every monitor falls back to the monitor nearest its centre.
int MonitorOf(const std::vector<Monitor>& monitors, const QRect& frame) {
  int best = -1;
  std::int64_t most = 0;
  for (int i = 0; i < static_cast<int>(monitors.size()); ++i) {
    const std::int64_t shared = Area(monitors[i].geometry.intersected(frame));
    if (shared > most) {
      most = shared;
      best = i;
    }
  }
  return best >= 0 ? best : MonitorAt(monitors, frame.center());
}

}  // namespace

int BoxMonitor(const std::vector<Monitor>& monitors, const BoxAnchor& anchor) {
  if (anchor.window) return MonitorOf(monitors, *anchor.window);
  if (anchor.lastShown) return MonitorOf(monitors, *anchor.lastShown);
  return MonitorAt(monitors, anchor.pointer);
}

QRect PlaceBoxFrame(QSize size, const std::vector<Monitor>& monitors, const BoxAnchor& anchor) {
  const int monitor = BoxMonitor(monitors, anchor);
  if (monitor < 0) return {};
  const QRect area = monitors[monitor].available;
  QRect placed(QPoint(), size);
  placed.moveCenter(anchor.window ? anchor.window->center() : area.center());
  // For a free area spanning x 0..1919 and a frame 2000 wide centred at 960, min gives -80 and max
  // lifts it to 0, which keeps the left edge on screen.
  placed.moveTo(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())),
                std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
  return placed;
}

}  // namespace mervo
