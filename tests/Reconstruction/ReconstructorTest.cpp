// The reconstruction driver's calling protocol as the engine's mesh build
// uses it: defaults, the growing source cloud, the order of the build steps
// and the colour look-up of mesh vertices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Reconstruction/src/Reconstructor.h"
#include "plugin/StdoutCapture.h"

namespace {

TEST(Reconstructor, StartsEmptyWithItsOwnVoxelSettings) {
  Reconstructor reconstructor;
  EXPECT_EQ(reconstructor.voxelSettings.divisions, 700);
  EXPECT_FLOAT_EQ(reconstructor.voxelSettings.value, 0.02f);
  EXPECT_EQ(reconstructor.voxelSettings.minPoints, 2);
  EXPECT_TRUE(reconstructor.getModel().vertices.empty());
  EXPECT_TRUE(reconstructor.getModel().groups.empty());
  EXPECT_EQ(reconstructor.getModel().sourceCount, 0u);
}

TEST(Reconstructor, KeyframePointsAndColoursGrowTheSourceCloud) {
  Reconstructor reconstructor;
  reconstructor.fillInRTree({{1, 2, 3}, {4, 5, 6}}, {{10, 20, 30}, {40, 50, 60}});
  reconstructor.fillInRTree({{7, 8, 9}}, {{70, 80, 90}});
  const ModelObj& model = reconstructor.getModel();
  ASSERT_EQ(model.sourceCount, 3u);
  ASSERT_EQ(model.sourcePoints.size(), 3u);
  EXPECT_EQ(model.sourcePoints[2].x, 7);
  EXPECT_EQ(model.sourcePoints[2].z, 9);
  EXPECT_EQ(model.sourcePoints[2].w, 0) << "the fourth component is 0";
  EXPECT_EQ(model.sourceColors[1].y, 50);
  EXPECT_EQ(model.sourceColors[1].w, 0);
}

TEST(Reconstructor, BuildStepsOutOfOrderSayWhatIsMissingAndChangeNothing) {
  struct Case {
    const char* name;
    bool prepare;
    bool reconstruct;
    std::string expected;
  };
  const Case cases[] = {
      {"reconstruct first", false, true,
       "Error: need to call prepareCloud function befor reconstruct\nError: need to call reconstruct function before trim\n"},
      {"trim without reconstruct", true, false, "Error: need to call reconstruct function before trim\n"},
      {"in order", true, true, ""}};
  for (const Case& c : cases) {
    Reconstructor reconstructor;
    reconstructor.loadReconstructionData(ormo::com::ReconstructionParameters(), "frame-", "/tmp/");
    kestor_test::StdoutCapture capture;
    if (c.prepare) reconstructor.prepareCloud(50, "/tmp/", 7, 0);
    if (c.reconstruct) reconstructor.reconstruct(9, 1.0f, 3);
    reconstructor.trim();
    EXPECT_EQ(capture.text(), c.expected) << c.name;
    const int expectedState = c.prepare && c.reconstruct ? Reconstructor::kTrimmed
                              : c.prepare                ? Reconstructor::kPrepared
                                                         : Reconstructor::kNew;
    EXPECT_EQ(reconstructor.getState(), expectedState) << c.name;
  }
}

TEST(Reconstructor, VertexColoursComeFromSourcePointsWithin7Centimetres) {
  Reconstructor reconstructor;
  reconstructor.fillInRTree({{0, 0, 0}, {1, 0, 0}}, {{10, 20, 30}, {40, 50, 60}});
  const std::vector<sr::Point3D_<float>> vertices{{0.05f, 0, 0}, {0.96f, 0.02f, 0}, {0.5f, 0, 0}};
  const std::vector<cv::Point3f> colours = reconstructor.getMeshColors(vertices);
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[0], cv::Point3f(10, 20, 30));
  EXPECT_EQ(colours[1], cv::Point3f(40, 50, 60));
  EXPECT_EQ(colours[2], cv::Point3f(0, 0, 0)) << "no source point within 0.07";
}

}  // namespace
