#include "tools/eval/TrajectoryPlot.h"

#include "tools/eval/TrajectoryFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace eval {

namespace {

constexpr double kWidth = 800, kHeight = 700;
constexpr double kLeft = 70, kRight = 780, kTop = 70, kBottom = 610;  // the plot area
constexpr const char* kTruthColour = "#1f77b4";
constexpr const char* kEstimateColour = "#d62728";

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// A round value for a label: "0.5", "2", "0.02".
std::string label(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// World x-z bounds of both paths and the mapping into the plot area, one scale for both axes.
class TopView {
 public:
  TopView(const std::vector<Eigen::Vector3d>& a, const std::vector<Eigen::Vector3d>& b) {
    double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minZ = minX, maxZ = -minX;
    for (const auto* points : {&a, &b}) {
      for (const Eigen::Vector3d& p : *points) {
        minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
        minZ = std::min(minZ, p.z()), maxZ = std::max(maxZ, p.z());
      }
    }
    if (!(minX <= maxX)) minX = maxX = minZ = maxZ = 0;  // nothing to draw
    // A path along one axis still gets a square view of some extent.
    const double extent = std::max({maxX - minX, maxZ - minZ, 1e-3}) * 1.1;
    m_centreX = (minX + maxX) / 2;
    m_centreZ = (minZ + maxZ) / 2;
    m_pixelsPerMetre = std::min(kRight - kLeft, kBottom - kTop) / extent;
  }

  double x(double worldX) const { return (kLeft + kRight) / 2 + (worldX - m_centreX) * m_pixelsPerMetre; }
  double y(double worldZ) const { return (kTop + kBottom) / 2 - (worldZ - m_centreZ) * m_pixelsPerMetre; }
  double worldX(double x) const { return m_centreX + (x - (kLeft + kRight) / 2) / m_pixelsPerMetre; }
  double worldZ(double y) const { return m_centreZ + ((kTop + kBottom) / 2 - y) / m_pixelsPerMetre; }
  double pixelsPerMetre() const { return m_pixelsPerMetre; }

 private:
  double m_centreX = 0, m_centreZ = 0, m_pixelsPerMetre = 1;
};

void polyline(std::ostream& svg, const TopView& view, const std::vector<Eigen::Vector3d>& points, const char* id,
              const char* colour) {
  svg << "<polyline id=\"" << id << "\" fill=\"none\" stroke=\"" << colour
      << "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"";
  for (std::size_t i = 0; i < points.size(); ++i)
    svg << (i ? " " : "") << number(view.x(points[i].x())) << ',' << number(view.y(points[i].z()));
  svg << "\"/>\n";
  if (!points.empty()) {
    svg << "<circle cx=\"" << number(view.x(points.front().x())) << "\" cy=\"" << number(view.y(points.front().z()))
        << "\" r=\"4\" fill=\"" << colour << "\"/>\n";
  }
}

// The plot area's frame with round-numbered ticks along its bottom (x) and left (z) edges.
void axes(std::ostream& svg, const TopView& view) {
  svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft << "\" height=\""
      << kBottom - kTop << "\" fill=\"none\" stroke=\"#888\"/>\n";
  const double step = roundLength(100 / view.pixelsPerMetre());  // about one tick per 100 pixels or more
  svg << "<g font-size=\"11\" fill=\"#444\" stroke=\"#888\">\n";
  for (double v = std::ceil(view.worldX(kLeft) / step) * step; view.x(v) <= kRight + 1e-6; v += step) {
    const std::string px = number(view.x(v));
    svg << "<line x1=\"" << px << "\" y1=\"" << kBottom << "\" x2=\"" << px << "\" y2=\"" << kBottom + 5 << "\"/>"
        << "<text x=\"" << px << "\" y=\"" << kBottom + 18 << "\" text-anchor=\"middle\" stroke=\"none\">"
        << label(std::abs(v) < step / 2 ? 0 : v) << "</text>\n";
  }
  for (double v = std::ceil(view.worldZ(kBottom) / step) * step; view.y(v) >= kTop - 1e-6; v += step) {
    const std::string py = number(view.y(v));
    svg << "<line x1=\"" << kLeft - 5 << "\" y1=\"" << py << "\" x2=\"" << kLeft << "\" y2=\"" << py << "\"/>"
        << "<text x=\"" << kLeft - 8 << "\" y=\"" << py << "\" dy=\"4\" text-anchor=\"end\" stroke=\"none\">"
        << label(std::abs(v) < step / 2 ? 0 : v) << "</text>\n";
  }
  svg << "</g>\n";
  svg << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kBottom + 36
      << "\" text-anchor=\"middle\" font-size=\"12\">x (m)</text>\n";
  svg << "<text x=\"20\" y=\"" << (kTop + kBottom) / 2 << "\" text-anchor=\"middle\" font-size=\"12\" transform=\"rotate(-90 20 "
      << (kTop + kBottom) / 2 << ")\">z (m)</text>\n";
}

void legendAndScaleBar(std::ostream& svg, const TopView& view) {
  const double y = kHeight - 30;
  svg << "<g font-size=\"12\">\n";
  svg << "<line x1=\"" << kLeft << "\" y1=\"" << y << "\" x2=\"" << kLeft + 30 << "\" y2=\"" << y << "\" stroke=\""
      << kTruthColour << "\" stroke-width=\"2\"/><text x=\"" << kLeft + 36 << "\" y=\"" << y + 4
      << "\">ground truth</text>\n";
  svg << "<line x1=\"" << kLeft + 150 << "\" y1=\"" << y << "\" x2=\"" << kLeft + 180 << "\" y2=\"" << y
      << "\" stroke=\"" << kEstimateColour << "\" stroke-width=\"2\"/><text x=\"" << kLeft + 186 << "\" y=\"" << y + 4
      << "\">estimate (similarity-aligned)</text>\n";
  // A bar of a round length near a fifth of the plot's width.
  const double length = roundLength((kRight - kLeft) / 5 / view.pixelsPerMetre());
  const double barRight = kRight, barLeft = kRight - length * view.pixelsPerMetre();
  svg << "<path d=\"M" << number(barLeft) << ',' << y - 5 << " V" << y << " H" << number(barRight) << " V" << y - 5
      << "\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\"/><text x=\"" << number((barLeft + barRight) / 2)
      << "\" y=\"" << y + 16 << "\" text-anchor=\"middle\">" << label(length) << " m" << "</text>\n";
  svg << "</g>\n";
}

}  // namespace

double roundLength(double length) {
  const double power = std::pow(10.0, std::floor(std::log10(length)));
  for (double factor : {5.0, 2.0}) {
    if (factor * power <= length) return factor * power;
  }
  return power;
}

std::string topViewSvg(const std::vector<Eigen::Vector3d>& truth, const std::vector<Eigen::Vector3d>& estimate,
                       const std::string& caption) {
  const TopView view(truth, estimate);
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\" font-family=\"sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
      << "<text x=\"" << kLeft << "\" y=\"28\" font-size=\"16\">Camera centres, top view (x-z plane)</text>\n"
      << "<text x=\"" << kLeft << "\" y=\"50\" font-size=\"12\" fill=\"#444\">" << escaped(caption) << "</text>\n";
  axes(svg, view);
  polyline(svg, view, truth, "truth", kTruthColour);
  polyline(svg, view, estimate, "estimate", kEstimateColour);
  legendAndScaleBar(svg, view);
  svg << "</svg>\n";
  return svg.str();
}

void writeTopViewSvg(const std::string& path, const std::vector<Eigen::Vector3d>& truth,
                     const std::vector<Eigen::Vector3d>& estimate, const std::string& caption) {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) throw EvalError("cannot write plot '" + path + "'");
  file << topViewSvg(truth, estimate, caption);
  file.close();
  if (!file) throw EvalError("writing plot '" + path + "' failed");
}

}  // namespace eval
