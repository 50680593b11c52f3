#include "tools/eval/EvaluateCommand.h"

#include "tools/eval/TrajectoryPlot.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace eval {

namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::size_t frameNumber(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < 0)
    throw UsageError(option + ": expected a frame number (0 or more), got '" + text + "'");
  return static_cast<std::size_t>(v);
}

}  // namespace

std::string evaluateUsage() {
  return "usage: kestor_evaluate --trajectory <tum file> --groundtruth <file> [--skip N] [--plot <file.svg>]\n"
         "Compares an estimated camera trajectory with the ground truth (both TUM: \"timestamp tx ty tz qx qy qz\n"
         "qw\", camera-to-world; poses are paired by timestamp). The estimate is aligned by the best similarity\n"
         "(Umeyama) of its camera centres; prints frames tracked, path length, ATE RMSE, rotation RMS error,\n"
         "the fitted scale and the ratio of the scales fitted on the two halves.\n"
         "--skip N: leave out the frames before frame N (default 30: the initial depth converges first).\n"
         "--plot F: write a top view (x-z plane) of the true and the aligned estimated camera centres as SVG.";
}

EvaluateCommand parseEvaluateCommand(const std::vector<std::string>& args) {
  EvaluateCommand command;
  const std::map<std::string, std::function<void(const std::string&)>> valued = {
      {"--trajectory", [&](const std::string& v) { command.trajectory = v; }},
      {"--groundtruth", [&](const std::string& v) { command.groundTruth = v; }},
      {"--plot", [&](const std::string& v) { command.plot = v; }},
      {"--skip", [&](const std::string& v) { command.skip = frameNumber("--skip", v); }},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      command.help = true;
      return command;
    }
    const auto handler = valued.find(option);
    if (handler == valued.end()) throw UsageError("unknown option '" + option + "'");
    if (i + 1 >= args.size()) throw UsageError(option + " needs a value");
    handler->second(args[++i]);
  }
  if (command.trajectory.empty()) throw UsageError("--trajectory <file> is required");
  if (command.groundTruth.empty()) throw UsageError("--groundtruth <file> is required");
  return command;
}

Evaluation evaluate(const scene::StampedPoses& estimate, const scene::StampedPoses& truth, std::size_t skip) {
  Evaluation result;
  result.totalFrames = truth.size();
  result.association = associate(estimate, truth, skip);
  const std::vector<PosePair>& pairs = result.association.pairs;
  if (result.association.trackedFrames == 0)
    throw EvalError("no trajectory pose matches a ground-truth frame (timestamps do not overlap)");
  if (pairs.size() < 3) {
    throw EvalError("only " + std::to_string(pairs.size()) + " tracked frame(s) from frame " + std::to_string(skip) +
                    " on; at least 3 are needed");
  }
  if (!hasSpread(pairs, 0, pairs.size()))
    throw EvalError("the estimated camera centres do not move; no similarity can be fitted");
  result.error = trajectoryError(pairs);
  result.halfScale = halfScaleRatio(pairs);
  result.similarity = alignCentres(pairs, 0, pairs.size());
  const TrajectoryError& e = result.error;
  if (!std::isfinite(e.ateRmse) || !std::isfinite(e.pathLength) || !std::isfinite(e.rotationRmsDegrees) ||
      !std::isfinite(e.scale) || !result.similarity.allFinite())
    throw EvalError("the figures are not finite (coordinates too large?)");
  return result;
}

std::vector<std::string> summaryLines(const Evaluation& evaluation, std::size_t skip) {
  const Association& a = evaluation.association;
  const TrajectoryError& e = evaluation.error;
  std::vector<std::string> lines;
  lines.push_back("frames tracked: " + std::to_string(a.trackedFrames) + " / " + std::to_string(evaluation.totalFrames));
  if (a.unmatched > 0) lines.push_back("poses without a ground-truth frame: " + std::to_string(a.unmatched));
  lines.push_back("poses evaluated: " + std::to_string(a.pairs.size()) + " (frames " + std::to_string(a.frames.front()) +
                  " to " + std::to_string(a.frames.back()) + "; frames before " + std::to_string(skip) + " skipped)");
  lines.push_back("path length: " + fixed(e.pathLength, 3) + " m");
  const std::string share = e.pathLength > 0 ? fixed(100.0 * e.ateRmse / e.pathLength, 2) + " % of the path" : "no path";
  lines.push_back("ATE RMSE: " + fixed(e.ateRmse, 4) + " m (" + share + ")");
  lines.push_back("rotation RMS error: " + fixed(e.rotationRmsDegrees, 3) + " deg");
  lines.push_back("scale: " + fixed(e.scale, 4) + " (true units per estimated unit)");
  lines.push_back("half-scale ratio: " +
                  (std::isfinite(evaluation.halfScale) ? fixed(evaluation.halfScale, 4) + " (first half / second half)"
                                                       : std::string("n/a (too few poses in a half)")));
  return lines;
}

std::vector<std::string> runEvaluateCommand(const EvaluateCommand& command) {
  const scene::StampedPoses estimate = readTrajectory(command.trajectory);
  const scene::StampedPoses truth = readGroundTruth(command.groundTruth);
  const Evaluation evaluation = evaluate(estimate, truth, command.skip);
  std::vector<std::string> lines = summaryLines(evaluation, command.skip);
  if (!command.plot.empty()) {
    // The whole true path from the first evaluated frame on, also where tracking was lost.
    std::vector<Eigen::Vector3d> trueCentres;
    for (std::size_t i = command.skip; i < truth.size(); ++i) trueCentres.push_back(truth[i].pose.translation());
    const std::vector<Eigen::Vector3d> estimated = alignedCentres(evaluation.association.pairs, evaluation.similarity);
    const std::string caption = "ATE RMSE " + fixed(evaluation.error.ateRmse, 4) + " m over " +
                                std::to_string(evaluation.association.pairs.size()) + " poses";
    writeTopViewSvg(command.plot, trueCentres, estimated, caption);
    lines.push_back("plot: " + command.plot);
  }
  return lines;
}

}  // namespace eval
