// Ground truth of the renderer's geometry: depths, surface ids and coverage.
#include "tools/scene/SceneTestSupport.h"

#include "tools/scene/Camera.h"
#include "tools/scene/DefaultScene.h"
#include "tools/scene/Renderer.h"
#include "tools/scene/Trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using scene_test::radians;

TEST(SceneCamera, DefaultIntrinsicsFollowImageSize) {
  const scene::PinholeCamera c = scene::PinholeCamera::forSize(640, 480);
  EXPECT_DOUBLE_EQ(c.fx, 512.0);
  EXPECT_DOUBLE_EQ(c.fy, 512.0);
  EXPECT_DOUBLE_EQ(c.cx, 320.0);
  EXPECT_DOUBLE_EQ(c.cy, 240.0);
  const Eigen::Vector3d p(0.4, -0.3, 2.5);
  const Eigen::Vector2d px = c.project(p);
  EXPECT_NEAR((c.backProject(px.x(), px.y(), p.z()) - p).norm(), 0.0, 1e-12);
}

TEST(SceneCamera, LookAtAimsTheOpticalAxisAndKeepsYDown) {
  const Eigen::Vector3d eye(1, -0.5, 0.2), target(-0.3, 0.4, 3.0);
  const Eigen::Isometry3d pose = scene::lookAt(eye, target);
  EXPECT_NEAR((pose.linear().col(2) - (target - eye).normalized()).norm(), 0.0, 1e-12);
  EXPECT_NEAR(pose.linear().col(0).y(), 0.0, 1e-12);  // horizon level
  EXPECT_GT(pose.linear().col(1).y(), 0.0);           // image y points down
  EXPECT_NEAR(pose.linear().determinant(), 1.0, 1e-12);
  EXPECT_THROW(scene::lookAt(eye, eye + Eigen::Vector3d::UnitY()), std::invalid_argument);
}

// A pixel's depth back-projected through the intrinsics and pose must land on
// the surface the pixel reports, checked against the test's own description
// of each surface.
TEST(SceneGeometry, BackProjectedPixelsLieOnTheirSurfaces) {
  // Tilted plane through (0, 0, 4) with normal n, and a posed box.
  const Eigen::Matrix3d planeRotation = (Eigen::AngleAxisd(radians(35), Eigen::Vector3d::UnitY()) *
                                         Eigen::AngleAxisd(radians(-20), Eigen::Vector3d::UnitX()))
                                            .toRotationMatrix();
  const Eigen::Vector3d planePoint(0, 0, 4);
  const Eigen::Vector3d n = planeRotation.col(2);
  const Eigen::Isometry3d boxPose = scene_test::planePose(
      {0.3, -0.2, 2.5}, Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 0.5).normalized()).toRotationMatrix());
  const Eigen::Vector3d half(0.3, 0.25, 0.2);
  scene::Scene s;
  const int planeId = s.addPlane(scene_test::planePose(planePoint, planeRotation), scene_test::noiseTexture(1));
  const int boxId = s.addBox(boxPose, half, scene_test::noiseTexture(2));

  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(160, 120);
  const Eigen::Isometry3d cameraPose = scene::lookAt({-0.2, 0.1, -0.3}, {0.2, -0.1, 3.0});
  const scene::RenderedFrame frame = scene::renderGeometry(s, camera, cameraPose);

  struct Case {
    int x, y;
  };
  const Case pixels[] = {{0, 0}, {159, 0}, {0, 119}, {159, 119}, {80, 60}, {77, 41}, {100, 70}, {45, 90}, {120, 20}};
  bool sawBox = false, sawPlane = false;
  for (const Case& c : pixels) {
    SCOPED_TRACE("pixel (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    const double depth = frame.depth.at<float>(c.y, c.x);
    const int id = frame.surfaceIds.at<int>(c.y, c.x);
    ASSERT_GT(depth, 0.0);
    // Depth is stored as float: the point is exact up to float rounding of depth.
    const Eigen::Vector3d p = cameraPose * camera.backProject(c.x, c.y, depth);
    const double tolerance = 1e-6 * depth;
    if (id == planeId) {
      sawPlane = true;
      EXPECT_NEAR(n.dot(p - planePoint), 0.0, tolerance);
    } else {
      ASSERT_EQ(id, boxId);
      sawBox = true;
      const Eigen::Vector3d local = boxPose.inverse() * p;
      EXPECT_NEAR(local.cwiseAbs().cwiseQuotient(half).maxCoeff(), 1.0, tolerance / half.minCoeff());
    }
    EXPECT_NEAR(s.distance(p), 0.0, tolerance);
  }
  EXPECT_TRUE(sawBox && sawPlane) << "the pixel table should cover both surfaces";
}

TEST(SceneGeometry, FrontalPlaneDepthIsItsDistanceEverywhere) {
  for (double d : {0.3, 1.0, 2.75, 9.5}) {
    SCOPED_TRACE("distance " + std::to_string(d));
    const scene::RenderedFrame frame = scene::render(scene_test::frontalPlane(d), scene::PinholeCamera::forSize(64, 48),
                                                     Eigen::Isometry3d::Identity());
    double lo, hi;
    cv::minMaxLoc(frame.depth, &lo, &hi);
    EXPECT_FLOAT_EQ(static_cast<float>(lo), static_cast<float>(d));
    EXPECT_FLOAT_EQ(static_cast<float>(hi), static_cast<float>(d));
  }
}

// Depth comes from the pixel-centre ray whatever the supersampling, so the
// sample grid (which has a centre sample only for odd factors) must not
// change it, nor the surface ids at object edges.
TEST(SceneGeometry, DepthAndIdsDoNotDependOnSupersampling) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(96, 72);
  const Eigen::Isometry3d pose = scene::makeTrajectory(scene::TrajectorySettings()).front();
  const scene::RenderedFrame reference = scene::renderGeometry(world, camera, pose);
  for (int s : {1, 2, 3, 4}) {
    SCOPED_TRACE("supersample " + std::to_string(s));
    scene::RenderSettings settings;
    settings.supersample = s;
    settings.surfaceIds = true;
    const scene::RenderedFrame frame = scene::render(world, camera, pose, settings);
    EXPECT_EQ(cv::norm(frame.depth, reference.depth, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(frame.surfaceIds, reference.surfaceIds, cv::NORM_INF), 0.0);
  }
}

TEST(SceneGeometry, RaysThatMissEverythingHaveNoDepthNoIdAndBlackColour) {
  // Camera at the origin looking along +z: a plane behind it, a box beside
  // the view, or nothing at all.
  scene::Scene behind;
  behind.addPlane(scene_test::planePose({0, 0, -1}, Eigen::Matrix3d::Identity()), scene_test::noiseTexture(1));
  scene::Scene aside;
  aside.addBox(scene_test::planePose({5, 0, 1}, Eigen::Matrix3d::Identity()), {1, 1, 1}, scene_test::noiseTexture(1));
  const scene::Scene empty;
  for (const scene::Scene* s : std::initializer_list<const scene::Scene*>{&behind, &aside, &empty}) {
    scene::RenderSettings settings;
    settings.surfaceIds = true;
    const scene::RenderedFrame frame =
        scene::render(*s, scene::PinholeCamera::forSize(16, 12), Eigen::Isometry3d::Identity(), settings);
    EXPECT_EQ(cv::countNonZero(frame.depth), 0);
    EXPECT_EQ(cv::countNonZero(frame.image), 0);
    EXPECT_EQ(cv::countNonZero(frame.surfaceIds != -1), 0);
  }
}

TEST(SceneGeometry, RectangleAndBoxEdgesAreWhereTheGeometrySaysAndNearestSurfaceWins) {
  // A 1 m x 0.5 m rectangle at z = 2 in front of a wall at z = 3; camera at
  // the origin with f = 100: the rectangle spans x in [-25, 25) px around cx.
  scene::Scene s;
  const int wall =
      s.addPlane(scene_test::planePose({0, 0, 3}, Eigen::Matrix3d::Identity()), scene_test::noiseTexture(1));
  const int card = s.addRectangle(scene_test::planePose({0, 0, 2}, Eigen::Matrix3d::Identity()),
                                  Eigen::AlignedBox2d(Eigen::Vector2d(-0.5, -0.25), Eigen::Vector2d(0.5, 0.25)),
                                  scene_test::noiseTexture(2));
  scene::PinholeCamera camera;
  camera.width = 100;
  camera.height = 60;
  camera.fx = camera.fy = 100;
  camera.cx = 50;
  camera.cy = 30;
  const scene::RenderedFrame frame = scene::renderGeometry(s, camera, Eigen::Isometry3d::Identity());
  struct Case {
    int x, y, id;
    double depth;
  };
  // x = 24 px from the centre is 0.48 m on the card, 26 px is 0.52 m: off it.
  const Case cases[] = {{50, 30, card, 2.0}, {74, 30, card, 2.0}, {76, 30, wall, 3.0}, {26, 30, card, 2.0},
                        {24, 30, wall, 3.0}, {50, 42, card, 2.0}, {50, 43, wall, 3.0}, {0, 0, wall, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pixel (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    EXPECT_EQ(frame.surfaceIds.at<int>(c.y, c.x), c.id);
    EXPECT_FLOAT_EQ(frame.depth.at<float>(c.y, c.x), static_cast<float>(c.depth));
  }
}

TEST(SceneGeometry, SurfaceDistanceMeasuresToPlanesRectanglesAndBoxBoundaries) {
  const auto texture = scene_test::noiseTexture(1);
  const scene::Surface plane = scene::Surface::plane(Eigen::Isometry3d::Identity(), texture);
  const scene::Surface rectangle = scene::Surface::plane(
      Eigen::Isometry3d::Identity(), texture, Eigen::AlignedBox2d(Eigen::Vector2d(-1, -1), Eigen::Vector2d(1, 1)));
  const scene::Surface box = scene::Surface::box(Eigen::Isometry3d::Identity(), {1, 2, 3}, texture);
  struct Case {
    const char* name;
    const scene::Surface& surface;
    Eigen::Vector3d point;
    double distance;
  };
  const Case cases[] = {
      {"above plane", plane, {5, -7, 0.25}, 0.25},
      {"below plane", plane, {0, 0, -2}, 2.0},
      {"over rectangle", rectangle, {0.5, 0.5, 0.3}, 0.3},
      {"beside rectangle", rectangle, {4, 0, 4}, 5.0},
      {"outside box face", box, {1.5, 0, 0}, 0.5},
      {"outside box corner", box, {2, 3, 3}, std::sqrt(2.0)},
      {"inside box", box, {0.2, 0, 0}, 0.8},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.surface.distance(c.point), c.distance, 1e-12) << c.name;
}

// Casting a block of pixels against only the surfaces its cone of rays can
// reach must give exactly the hits of casting against every surface.
TEST(SceneGeometry, BlockCandidatesNeverChangeAHit) {
  scene::Scene world = scene::defaultScene();
  world.addImage(cv::Mat(60, 80, CV_8U, cv::Scalar(90)),
                 scene_test::planePose({-0.9, -0.2, 2.6}, Eigen::Matrix3d::Identity()), 0.5);
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(64, 48);
  cv::RNG rng(4);
  scene::TrajectorySettings orbit;
  orbit.motion = scene::Motion::Orbit;
  const Eigen::Isometry3d poses[] = {scene::makeTrajectory({}).front(), scene::makeTrajectory(orbit).back(),
                                     scene::defaultUnrelatedView(), scene::lookAt({0.5, 0.2, 0.5}, {-1.0, 0.9, 3.2})};
  for (const Eigen::Isometry3d& pose : poses) {
    const scene::RayCaster caster(world, pose.translation());
    std::vector<int> candidates;
    for (int block = 0; block < 40; ++block) {
      // A random block of up to 16 x 16 pixels.
      const double x0 = rng.uniform(-0.5, 48.0), y0 = rng.uniform(-0.5, 32.0);
      const double x1 = x0 + rng.uniform(0.5, 16.0), y1 = y0 + rng.uniform(0.5, 16.0);
      const Eigen::Vector3d corners[4] = {pose.linear() * camera.ray(x0, y0), pose.linear() * camera.ray(x1, y0),
                                          pose.linear() * camera.ray(x1, y1), pose.linear() * camera.ray(x0, y1)};
      caster.candidates(corners, candidates);
      for (int ray = 0; ray < 30; ++ray) {
        // Include the block's corners and edges.
        const double fx = ray < 4 ? (ray & 1) : rng.uniform(0.0, 1.0);
        const double fy = ray < 4 ? (ray >> 1) : rng.uniform(0.0, 1.0);
        const Eigen::Vector3d d = pose.linear() * camera.ray(x0 + fx * (x1 - x0), y0 + fy * (y1 - y0));
        scene::SceneHit all, culled;
        const bool foundAll = world.intersect(pose.translation(), d, all);
        ASSERT_EQ(caster.intersect(d, candidates, culled), foundAll);
        ASSERT_EQ(culled.surface, all.surface);
        ASSERT_EQ(culled.t, all.t);
      }
    }
  }
}

// Every pixel hits a surface for every standard motion (and after a jump),
// and the first view spans the intended depth range.
TEST(DefaultScene, EveryPixelOfEveryStandardMotionHitsASurface) {
  const scene::Scene world = scene::defaultScene();
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(80, 60);
  for (scene::Motion motion :
       {scene::Motion::Sideways, scene::Motion::ForwardBackward, scene::Motion::Rotate, scene::Motion::Orbit}) {
    scene::TrajectorySettings settings;
    settings.motion = motion;
    const scene::Trajectory poses =
        scene::withJump(scene::makeTrajectory(settings), 200, scene::defaultUnrelatedView());
    for (std::size_t i = 0; i < poses.size(); i += 25) {
      const scene::RenderedFrame frame = scene::renderGeometry(world, camera, poses[i]);
      EXPECT_EQ(cv::countNonZero(frame.surfaceIds < 0), 0) << scene::motionName(motion) << " frame " << i;
    }
  }
  const scene::RenderedFrame first =
      scene::renderGeometry(world, scene::PinholeCamera::forSize(320, 240), scene::makeTrajectory({}).front());
  double lo, hi;
  cv::minMaxLoc(first.depth, &lo, &hi);
  EXPECT_GE(lo, 1.5);
  EXPECT_LE(hi, 6.5);
  EXPECT_EQ(scene::TrajectorySettings().target, scene::defaultSceneCentre());
}

}  // namespace
