#pragma once
// A small line-chart writer: one or more curves over a shared x axis, drawn as
// standalone SVG with axes, ticks, grid, axis labels, a title and a legend.
#include <string>
#include <utility>
#include <vector>

namespace zentrik::tools {

// How a point of a curve is drawn: with the curve's marker, or as an arrow
// head at the top (bottom) of the frame saying that the value lies above
// (below) the range the data cover; the point's y is then where the arrow
// goes (the top or bottom of that range).
enum class PointMark { Plain, AboveRange, BelowRange };

struct PlotSeries {
  std::string label;
  // (x, y); NaN y leaves a gap. Points an axis has no place for (x or y
  // infinite, y NaN or at or below 0 on a log axis) are left out, and a
  // caption line under the x axis label says how many.
  std::vector<std::pair<double, double>> points;
  // Empty, or one (low, high) per point: drawn as a vertical error bar.
  std::vector<std::pair<double, double>> ranges{};
  // Empty, or one (low, high) per point: a shaded band around the curve
  // (class "band"); a point without finite bounds breaks it.
  std::vector<std::pair<double, double>> band{};
  // Empty, or one per point.
  std::vector<PointMark> marks{};
  // A reference curve (see referenceCurve): a thin dashed grey line without
  // markers, bands or bars, drawn under the data.
  bool reference = false;
};

// A reference curve through (x, y) points, e.g. a theoretical transition
// (delta, rho), drawn in the plots' reference style and named in the legend.
PlotSeries referenceCurve(const std::string& label, std::vector<std::pair<double, double>> points);

struct PlotSpec {
  std::string title;
  std::string subtitle;
  std::string xLabel;
  std::string yLabel;
  // Lines (split at '\n') under the x axis label.
  std::string caption;
  // Logarithmic y axis over whole decades around the positive values.
  bool logY = false;
  // Linear axes: fixed y range when yMin < yMax, else fitted to the data.
  double yMin = 0.0;
  double yMax = 0.0;
  std::string yUnit;  // appended to the y tick labels, e.g. "%"
  // Moves each curve sideways by a few pixels (its markers, line and error
  // bars together) so that the bars of curves sharing x values stay apart.
  bool dodge = false;
};

// The complete SVG document. The same input gives the same bytes. Curve k
// has colour k of the Okabe-Ito palette (black first), marker k and dash
// pattern k, so curves stay apart in grey scale and for colour-blind
// readers. Values at the ends of the y range are drawn inside the frame.
// The legend goes into the corner of the plot area that no data cover, or
// under the plot when every corner is taken.
std::string renderLinePlot(const PlotSpec& layout, const std::vector<PlotSeries>& series);

// A heat map of values in [0, 1] over a grid of columns (x) and rows (y),
// with a colour bar and a caption (lines split at '\n') under the x axis label.
// A tick of the colour bar: where it sits (0 bottom ... 1 top) and its label.
struct HeatMapTick {
  double at = 0.0;
  std::string label;
};
struct HeatMapSpec {
  std::string title;
  std::string subtitle;
  std::string caption;
  std::string xLabel;
  std::string yLabel;
  std::string barLabel;
  std::vector<std::string> columns;  // x tick labels, left to right
  std::vector<std::string> rows;     // y tick labels, bottom to top
  // The colour bar's ticks; empty: 0% ... 100% in quarters (a rate).
  std::vector<HeatMapTick> barTicks{};
};
struct HeatMapCell {
  int column = 0;
  int row = 0;
  double value = 0.0;   // 0 ... 1
  bool marked = false;  // drawn with a cross (e.g. a point not measured)
  // The value's interval (0 ... 1), written under it in percent where the
  // cell has room and as the cell's tooltip; low < 0: none.
  double low = -1.0;
  double high = -1.0;
  // Empty: the value in percent is written in the cell (with the interval).
  // Otherwise this text is, and `tooltip` is the cell's title.
  std::string text{};
  std::string tooltip{};
  // No value (e.g. a point not measured): the cell stays blank, with its
  // cross when marked.
  bool blank = false;
};
// Cells not given stay blank (light grey).
std::string renderHeatMap(const HeatMapSpec& layout, const std::vector<HeatMapCell>& cells);

// The colour of `value` in [0, 1] (clamped) on the heat map's scale, "#rrggbb".
std::string heatColour(double value);

// Text with &, <, >, " and ' replaced by their character references.
std::string escapeXml(const std::string& text);

}  // namespace zentrik::tools
