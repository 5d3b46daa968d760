// Paths: flattening, filling (alternate and winding), cosmetic and wide strokes, lines.
#include <algorithm>
#include <cmath>

#include "internal.h"
#include "win/base.h"

namespace engine {
namespace {

struct PtD {
  double x, y;
};

void FlattenBezier(PtD p0, PtD p1, PtD p2, PtD p3, std::vector<POINTFIX>& out, int depth) {
  // Flat when both inner control points lie within a quarter pixel (4 units) of the chord.
  double dx = p3.x - p0.x, dy = p3.y - p0.y;
  double len2 = dx * dx + dy * dy;
  auto dist2 = [&](PtD p) {
    if (len2 < 1e-9) return (p.x - p0.x) * (p.x - p0.x) + (p.y - p0.y) * (p.y - p0.y);
    double c = (p.x - p0.x) * dy - (p.y - p0.y) * dx;
    return c * c / len2;
  };
  if (depth >= 16 || (dist2(p1) <= 16.0 && dist2(p2) <= 16.0)) {
    out.push_back(
        POINTFIX{static_cast<FIX>(std::lround(p3.x)), static_cast<FIX>(std::lround(p3.y))});
    return;
  }
  PtD a{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2}, b{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2},
      c{(p2.x + p3.x) / 2, (p2.y + p3.y) / 2};
  PtD ab{(a.x + b.x) / 2, (a.y + b.y) / 2}, bc{(b.x + c.x) / 2, (b.y + c.y) / 2};
  PtD m{(ab.x + bc.x) / 2, (ab.y + bc.y) / 2};
  FlattenBezier(p0, a, ab, m, out, depth + 1);
  FlattenBezier(m, bc, c, p3, out, depth + 1);
}

struct Figure {
  std::vector<POINTFIX> pts;
  bool closed = false;
};

std::vector<Figure> Figures(PATHOBJ* ppo) {
  std::vector<Figure> figs;
  Path* p = PathOf(ppo);
  if (!p) return figs;
  for (auto& r : p->records) {
    size_t i = 0;
    if ((r.flags & PD_BEGINSUBPATH) || figs.empty()) {
      figs.emplace_back();
      if (!r.points.empty()) figs.back().pts.push_back(r.points[0]);
      i = 1;
    }
    Figure& f = figs.back();
    if (r.flags & PD_BEZIERS) {
      for (; i + 2 < r.points.size(); i += 3) {
        if (f.pts.empty()) f.pts.push_back(r.points[i]);
        POINTFIX s = f.pts.back();
        FlattenBezier(PtD{double(s.x), double(s.y)},
                      PtD{double(r.points[i].x), double(r.points[i].y)},
                      PtD{double(r.points[i + 1].x), double(r.points[i + 1].y)},
                      PtD{double(r.points[i + 2].x), double(r.points[i + 2].y)}, f.pts, 0);
      }
    } else {
      for (; i < r.points.size(); ++i) f.pts.push_back(r.points[i]);
    }
    if (r.flags & PD_CLOSEFIGURE) f.closed = true;
  }
  return figs;
}

struct Edge {
  double x0, y0, x1, y1;
  int dir;
};

// Spans of pixels whose centres are inside the polygons, rows [top, bottom).
void ScanFill(const std::vector<std::vector<PtD>>& polys, bool winding, LONG top, LONG bottom,
              std::vector<std::vector<std::pair<LONG, LONG>>>& spans) {
  std::vector<Edge> edges;
  for (auto& poly : polys) {
    for (size_t i = 0; i < poly.size(); ++i) {
      PtD a = poly[i], b = poly[(i + 1) % poly.size()];
      if (a.y == b.y) continue;
      if (a.y < b.y)
        edges.push_back(Edge{a.x, a.y, b.x, b.y, 1});
      else
        edges.push_back(Edge{b.x, b.y, a.x, a.y, -1});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  spans.assign(static_cast<size_t>(std::max<LONG>(0, bottom - top)), {});
  std::vector<const Edge*> active;
  size_t next = 0;
  std::vector<std::pair<double, int>> xs;
  for (LONG y = top; y < bottom; ++y) {
    double yc = y * 16.0 + 8.0;
    while (next < edges.size() && edges[next].y0 <= yc) active.push_back(&edges[next++]);
    active.erase(
        std::remove_if(active.begin(), active.end(), [&](const Edge* e) { return e->y1 <= yc; }),
        active.end());
    xs.clear();
    for (const Edge* e : active) {
      if (e->y0 > yc) continue;
      double x = e->x0 + (yc - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
      xs.emplace_back(x, e->dir);
    }
    if (xs.empty()) continue;
    std::sort(xs.begin(), xs.end());
    auto& row = spans[static_cast<size_t>(y - top)];
    auto px = [](double fx) {
      double v = std::ceil((fx - 8.0) / 16.0);
      return static_cast<LONG>(std::clamp(v, -2.0e9, 2.0e9));
    };
    if (!winding) {
      for (size_t i = 0; i + 1 < xs.size(); i += 2)
        row.emplace_back(px(xs[i].first), px(xs[i + 1].first));
    } else {
      int w = 0;
      double start = 0;
      for (auto& [x, d] : xs) {
        int before = w;
        w += d;
        if (before == 0 && w != 0) start = x;
        if (before != 0 && w == 0) row.emplace_back(px(start), px(x));
      }
    }
  }
}

bool PixelInRegion(const Region& region, LONG x, LONG y) {
  for (const RECTL& r : region.rects)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  return false;
}

void Plot(SURFOBJ* dst, const Region& region, LONG x, LONG y, const Pattern& pat, unsigned rop3) {
  if (!PixelInRegion(region, x, y)) return;
  BYTE* row = static_cast<BYTE*>(dst->pvScan0) + static_cast<long long>(y) * dst->lDelta + (x >> 3);
  BYTE bit = 0x80 >> (x & 7);
  int d = (*row & bit) ? 1 : 0;
  int p = pat.Bit(x, y) ? 1 : 0;
  int idx = p * 4 + d;  // source taken as 0 and 1 alike: rop3 of P and D only
  int v = (rop3 >> (idx | 2)) & 1;
  if (v)
    *row |= bit;
  else
    *row &= static_cast<BYTE>(~bit);
}

// Style of a cosmetic line: true when the pixel at style position pos is drawn.
struct Style {
  std::vector<double> lens;  // pixels per element
  bool alternate = false, startGap = false;
  double total = 0;
  double pos = 0;
  double base = 0;  // style position of the current segment's first pixel
  bool On() const {
    if (alternate) return (static_cast<long long>(pos) & 1) == 0;
    if (lens.empty() || total <= 0) return true;
    double p = std::fmod(pos, total);
    size_t i = 0;
    while (i < lens.size() && p >= lens[i]) p -= lens[i++];
    bool on = (i % 2) == 0;
    return startGap ? !on : on;
  }
};

// Pixel i of a line lies at major + i along its major axis and minor +
// round(i * dminor / dmajor) (halves up) along the other; the formula lets the walk
// start anywhere, so a line is cut to the visible part exactly, whatever its length,
// and every band of a page draws the same pixels.
void CosmeticLine(SURFOBJ* dst, const Region& region, LONG x0, LONG y0, LONG x1, LONG y1, bool last,
                  const Pattern& pat, unsigned rop3, Style* style) {
  const RECTL& b = region.bounds;
  long long dx = static_cast<long long>(x1) - x0, dy = static_cast<long long>(y1) - y0;
  bool xMajor = std::llabs(dx) >= std::llabs(dy);
  long long a0 = xMajor ? x0 : y0, m0 = xMajor ? y0 : x0;
  long long dmaj = std::llabs(xMajor ? dx : dy), dmin = std::llabs(xMajor ? dy : dx);
  int sa = (xMajor ? dx : dy) < 0 ? -1 : 1, sm = (xMajor ? dy : dx) < 0 ? -1 : 1;
  long long n = dmaj + (last ? 1 : 0);
  if (n <= 0) return;
  long long alo = xMajor ? b.left : b.top, ahi = xMajor ? b.right : b.bottom;
  long long mlo = xMajor ? b.top : b.left, mhi = xMajor ? b.bottom : b.right;
  // Steps whose major coordinate is inside the bounds.
  long long i0 = sa > 0 ? alo - a0 : a0 - ahi + 1;
  long long i1 = sa > 0 ? ahi - a0 : a0 - alo + 1;
  i0 = std::max<long long>(i0, 0);
  i1 = std::min<long long>(i1, n);
  auto minorAt = [&](long long i) -> long long {
    if (dmaj == 0) return 0;
    __int128 num = static_cast<__int128>(2) * i * dmin + dmaj;
    return static_cast<long long>(num / (static_cast<__int128>(2) * dmaj));
  };
  if (dmin > 0 && i0 < i1) {
    // Steps whose minor coordinate is inside, found from the inverse with a margin.
    long long k0 = sm > 0 ? mlo - m0 : m0 - mhi + 1;
    long long k1 = sm > 0 ? mhi - m0 : m0 - mlo + 1;
    if (k1 <= 0) return;
    auto stepFor = [&](long long k) -> long long {
      __int128 v = (static_cast<__int128>(2) * k - 1) * dmaj / (static_cast<__int128>(2) * dmin);
      if (v < -(static_cast<__int128>(1) << 62)) return -(1LL << 62);
      if (v > (static_cast<__int128>(1) << 62)) return 1LL << 62;
      return static_cast<long long>(v);
    };
    i0 = std::max(i0, stepFor(k0) - 2);
    i1 = std::min(i1, stepFor(k1) + 3);
  } else if (dmin == 0 && (m0 < mlo || m0 >= mhi)) {
    return;
  }
  for (long long i = std::max<long long>(i0, 0); i < i1; ++i) {
    long long a = a0 + sa * i, m = m0 + sm * minorAt(i);
    long long x = xMajor ? a : m, y = xMajor ? m : a;
    if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) continue;
    if (style) style->pos = style->base + static_cast<double>(i);
    if (!style || style->On())
      Plot(dst, region, static_cast<LONG>(x), static_cast<LONG>(y), pat, rop3);
  }
  if (style) style->base += static_cast<double>(dmaj);
}

}  // namespace
}  // namespace engine

using namespace engine;

namespace platform {
std::vector<std::vector<POINTFIX>> FlattenPath(PATHOBJ* ppo) {
  std::vector<std::vector<POINTFIX>> out;
  for (auto& f : Figures(ppo)) out.push_back(f.pts);
  return out;
}
}  // namespace platform

namespace {

// Fills polygons given relative to the pixel (ox, oy): figures built from a point of their
// own then fill the same pixels wherever the band that holds them starts.
bool FillPolys(SURFOBJ* pso, const std::vector<std::vector<engine::PtD>>& polys, CLIPOBJ* pco,
               const Pattern& pat, ROP4 rop, bool winding, LONG ox = 0, LONG oy = 0) {
  double miny = 1e18, maxy = -1e18;
  for (auto& p : polys)
    for (auto& q : p) {
      miny = std::min(miny, q.y);
      maxy = std::max(maxy, q.y);
    }
  if (miny > maxy) return true;
  Region region = MakeRegion(pso, pco, nullptr);
  if (region.Empty()) return true;
  LONG top = static_cast<LONG>(std::max<double>(region.bounds.top, std::floor(miny / 16.0) + oy));
  LONG bottom =
      static_cast<LONG>(std::min<double>(region.bounds.bottom, std::ceil(maxy / 16.0) + 1 + oy));
  if (top >= bottom) return true;
  std::vector<std::vector<std::pair<LONG, LONG>>> spans;
  engine::ScanFill(polys, winding, top - oy, bottom - oy, spans);
  for (auto& row : spans)
    for (auto& s : row) {
      s.first = static_cast<LONG>(
          std::max<long long>(s.first + static_cast<long long>(ox), region.bounds.left));
      s.second = static_cast<LONG>(
          std::min<long long>(s.second + static_cast<long long>(ox), region.bounds.right));
    }
  return PaintSpans(pso, region, spans, top, pat, rop);
}

std::vector<std::vector<engine::PtD>> ToPolys(PATHOBJ* ppo) {
  std::vector<std::vector<engine::PtD>> polys;
  for (auto& f : engine::Figures(ppo)) {
    if (f.pts.size() < 2) continue;
    std::vector<engine::PtD> p;
    for (auto& q : f.pts) p.push_back(engine::PtD{double(q.x), double(q.y)});
    polys.push_back(std::move(p));
  }
  return polys;
}

// A polyline drawn wide: a figure of a path, or one dash of a styled figure.
struct WideRun {
  std::vector<engine::PtD> pts;
  bool closed = false;
};

// Cuts a figure into its dashes: `dashes` alternate drawn and skipped lengths (28.4 units),
// starting with a gap when `startGap`; the style runs on across the figure's vertices.
void CutIntoDashes(const WideRun& figure, const std::vector<double>& dashes, bool startGap,
                   std::vector<WideRun>& out) {
  std::vector<engine::PtD> pts = figure.pts;
  if (figure.closed && pts.size() > 1) pts.push_back(pts.front());
  size_t element = 0;
  double left = dashes[0];
  bool on = !startGap;
  WideRun dash;
  auto flush = [&] {
    if (dash.pts.size() > 1) out.push_back(std::move(dash));
    dash = WideRun{};
  };
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const engine::PtD a = pts[i], b = pts[i + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length < 1e-9) continue;
    auto at = [&](double t) {
      return engine::PtD{a.x + (b.x - a.x) * t / length, a.y + (b.y - a.y) * t / length};
    };
    double t = 0;
    while (t < length) {
      const double step = std::min(left, length - t);
      if (on && dash.pts.empty()) dash.pts.push_back(at(t));
      t += step;
      if (on) dash.pts.push_back(at(t));
      if (step >= left) {
        if (on) flush();
        element = (element + 1) % dashes.size();
        left = dashes[element];
        on = !on;
      } else {
        left -= step;
      }
    }
  }
  flush();
}

// Turns a polygon so that it winds the same way as every other of a wide line: filled
// together by the winding rule, a rectangle and a circle that wound opposite ways would
// cancel where they overlap and leave holes in the line's caps and joins.
void WindPositive(std::vector<engine::PtD>& poly) {
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const engine::PtD& a = poly[i];
    const engine::PtD& b = poly[(i + 1) % poly.size()];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(poly.begin(), poly.end());
}

// The polygons of a wide polyline: a rectangle for every segment, a round join at every
// vertex inside it and a cap at its ends, by the line's attributes.
void WideRunPolygons(const WideRun& f, double hw, const LINEATTRS& la,
                     std::vector<std::vector<engine::PtD>>& polys) {
  const size_t first = polys.size();
  size_t n = f.pts.size();
  size_t segs = f.closed ? n : (n ? n - 1 : 0);
  for (size_t i = 0; i < segs; ++i) {
    engine::PtD a = f.pts[i], b = f.pts[(i + 1) % n];
    double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    if (len < 1e-9) continue;
    double nx = -dy / len * hw, ny = dx / len * hw;
    double ex = 0, ey = 0;
    if (la.iEndCap == ENDCAP_SQUARE && !f.closed) {
      ex = dx / len * hw;
      ey = dy / len * hw;
    }
    double sx = (i == 0) ? ex : 0, sy = (i == 0) ? ey : 0;
    double tx = (i + 1 == segs) ? ex : 0, ty = (i + 1 == segs) ? ey : 0;
    polys.push_back({{a.x + nx - sx, a.y + ny - sy},
                     {b.x + nx + tx, b.y + ny + ty},
                     {b.x - nx + tx, b.y - ny + ty},
                     {a.x - nx - sx, a.y - ny - sy}});
  }
  bool roundJoin = la.iJoin == JOIN_ROUND;
  bool roundCap = la.iEndCap == ENDCAP_ROUND;
  for (size_t i = 0; i < n; ++i) {
    bool end = !f.closed && (i == 0 || i + 1 == n);
    if (end ? !roundCap : !roundJoin) continue;
    std::vector<engine::PtD> circle;
    for (int k = 0; k < 16; ++k) {
      double t = k * 3.14159265358979 / 8;
      circle.push_back({f.pts[i].x + hw * std::cos(t), f.pts[i].y + hw * std::sin(t)});
    }
    polys.push_back(std::move(circle));
  }
  for (size_t i = first; i < polys.size(); ++i) WindPositive(polys[i]);
}

bool CheckTarget(SURFOBJ* pso) {
  if (!SurfaceOk(pso)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (pso->iBitmapFormat != BMF_1BPP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

}  // namespace

BOOL EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                 MIX mix, FLONG flOptions) {
  if (!CheckTarget(pso) || !PathOf(ppo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Pattern pat;
  ROP4 rop = MixToRop4(mix);
  if (!PatternOf(pbo, pptlBrushOrg, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return FillPolys(pso, ToPolys(ppo), pco, pat, rop, (flOptions & FP_WINDINGMODE) != 0) ? TRUE
                                                                                        : FALSE;
}

BOOL EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo,
                   POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  if (!CheckTarget(pso) || !PathOf(ppo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Pattern pat;
  if (!PatternOf(pbo, pptlBrushOrg, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ROP4 rop = MixToRop4(mix);
  auto figs = engine::Figures(ppo);
  FLONG fl = plineattrs ? plineattrs->fl : 0;
  if ((fl & LA_GEOMETRIC) && plineattrs->elWidth.e > 1.0f) {
    // Wide line: every segment a rectangle, every vertex a round join or cap, filled
    // together by the winding rule so that overlaps are drawn once. A styled line is cut
    // into dashes first (style lengths in device units), each dash a wide line of its own
    // with the same joins and caps.
    double hw = plineattrs->elWidth.e * 8.0;  // half width in 28.4 units
    std::vector<WideRun> runs;
    std::vector<double> dashes;
    bool startGap = false;
    if ((fl & LA_STYLED) && plineattrs->cstyle && plineattrs->pstyle) {
      double total = 0;
      for (ULONG i = 0; i < std::min<ULONG>(plineattrs->cstyle, 64); ++i) {
        const double v = std::isfinite(plineattrs->pstyle[i].e) ? plineattrs->pstyle[i].e : 0.0;
        dashes.push_back(std::max(0.0, v) * 16.0);
        total += dashes.back();
      }
      if (total <= 0) dashes.clear();
      startGap = (fl & LA_STARTGAP) != 0;
    }
    // The line is built relative to the pixel of its first point, so that each band of a
    // page draws the same dots of it.
    LONG ox = 0, oy = 0;
    for (auto& f : figs)
      if (!f.pts.empty()) {
        ox = f.pts[0].x >> 4;
        oy = f.pts[0].y >> 4;
        break;
      }
    for (auto& f : figs) {
      WideRun run;
      for (const POINTFIX& q : f.pts)
        run.pts.push_back({double(q.x) - 16.0 * ox, double(q.y) - 16.0 * oy});
      run.closed = f.closed;
      if (dashes.empty())
        runs.push_back(std::move(run));
      else
        CutIntoDashes(run, dashes, startGap, runs);
    }
    std::vector<std::vector<engine::PtD>> polys;
    for (const WideRun& f : runs) WideRunPolygons(f, hw, *plineattrs, polys);
    return FillPolys(pso, polys, pco, pat, rop, true, ox, oy) ? TRUE : FALSE;
  }
  Region region = MakeRegion(pso, pco, nullptr);
  if (region.Empty()) return TRUE;
  engine::Style style;
  engine::Style* st = nullptr;
  if (fl & LA_ALTERNATE) {
    style.alternate = true;
    st = &style;
  } else if ((fl & LA_STYLED) && plineattrs->cstyle && plineattrs->pstyle) {
    Device* d = DeviceOf(pso->hdev);
    double unit = d ? static_cast<double>(d->styleDen) / d->styleStep : 1.0;
    for (ULONG i = 0; i < std::min<ULONG>(plineattrs->cstyle, 64); ++i) {
      double v = plineattrs->pstyle[i].l * unit;
      style.lens.push_back(std::max(0.0, v));
      style.total += std::max(0.0, v);
    }
    style.startGap = (fl & LA_STARTGAP) != 0;
    st = &style;
  }
  for (auto& f : figs) {
    size_t n = f.pts.size();
    if (st) st->pos = st->base = 0;
    if (n == 1) continue;
    size_t segs = f.closed ? n : n - 1;
    for (size_t i = 0; i < segs; ++i) {
      POINTFIX a = f.pts[i], b = f.pts[(i + 1) % n];
      engine::CosmeticLine(pso, region, (a.x + 8) >> 4, (a.y + 8) >> 4, (b.x + 8) >> 4,
                           (b.y + 8) >> 4, false, pat, rop & 0xFF, st);
    }
  }
  return TRUE;
}

BOOL EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                          BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                          POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions) {
  if (!EngFillPath(pso, ppo, pco, pboFill, pptlBrushOrg, mixFill, flOptions)) return FALSE;
  return EngStrokePath(pso, ppo, pco, pxo, pboStroke, pptlBrushOrg, plineattrs, mixFill);
}

BOOL EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
               RECTL*, MIX mix) {
  if (!CheckTarget(pso)) return FALSE;
  Pattern pat;
  if (!PatternOf(pbo, nullptr, pat)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Region region = MakeRegion(pso, pco, nullptr);
  if (region.Empty()) return TRUE;
  engine::CosmeticLine(pso, region, x1, y1, x2, y2, false, pat, MixToRop4(mix) & 0xFF, nullptr);
  return TRUE;
}
