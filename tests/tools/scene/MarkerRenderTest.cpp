// A picture placed in the scene must appear exactly where a planar homography
// from the marker's pose puts it.
#include "tools/scene/SceneTestSupport.h"

#include "tools/scene/Renderer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using scene_test::radians;

// A deterministic marker-like picture: blobs at a few scales.
cv::Mat makePicture(int width, int height) {
  cv::RNG rng(20240611);
  cv::Mat picture(height, width, CV_32F, cv::Scalar(0));
  for (int cells : {6, 15, 40}) {
    cv::Mat coarse(cells * height / width + 1, cells, CV_32F), up;
    rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
    cv::resize(coarse, up, picture.size(), 0, 0, cv::INTER_CUBIC);
    picture += up * (40.0 + cells);
  }
  cv::Mat bytes;
  picture.convertTo(bytes, CV_8U, 1.0, 128.0);
  return bytes;
}

// Marker pixel (u, v) -> camera pixel, for a camera at the origin, from the
// marker-unit rule: (u, v) is the marker point ((u - W/2) s, (v - H/2) s, 0)
// with s = side / max(W, H) metres per picture pixel.
cv::Mat markerHomography(const scene::PinholeCamera& camera, const Eigen::Isometry3d& markerToCamera,
                         const cv::Size& picture, double side) {
  const double s = side / std::max(picture.width, picture.height);
  Eigen::Matrix3d placement;
  placement << s, 0, -picture.width * 0.5 * s, 0, s, -picture.height * 0.5 * s, 0, 0, 1;
  Eigen::Matrix3d rt;
  rt.col(0) = markerToCamera.linear().col(0);
  rt.col(1) = markerToCamera.linear().col(1);
  rt.col(2) = markerToCamera.translation();
  Eigen::Matrix3d k;
  k << camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1;
  const Eigen::Matrix3d h = k * rt * placement;
  cv::Mat out(3, 3, CV_64F);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.at<double>(r, c) = h(r, c);
  return out;
}

TEST(MarkerRender, PictureAppearsWhereItsPoseProjectsIt) {
  const cv::Mat picture = makePicture(240, 180);
  const double side = 0.6;
  const scene::PinholeCamera camera = scene::PinholeCamera::forSize(320, 240);
  struct Case {
    const char* name;
    Eigen::Matrix3d rotation;
    double distance;
  };
  const Case cases[] = {
      {"frontal", Eigen::Matrix3d::Identity(), 0.6},
      {"tilted 30 degrees", Eigen::AngleAxisd(radians(30), Eigen::Vector3d::UnitX()).toRotationMatrix(), 0.6},
      {"tilted 60 degrees", Eigen::AngleAxisd(radians(60), Eigen::Vector3d::UnitY()).toRotationMatrix(), 0.5},
      {"turned 90 degrees in plane", Eigen::AngleAxisd(radians(90), Eigen::Vector3d::UnitZ()).toRotationMatrix(), 0.7},
      {"turned 180 degrees in plane", Eigen::AngleAxisd(radians(180), Eigen::Vector3d::UnitZ()).toRotationMatrix(),
       0.6},
      {"tilted and turned",
       (Eigen::AngleAxisd(radians(-40), Eigen::Vector3d::UnitX()) *
        Eigen::AngleAxisd(radians(135), Eigen::Vector3d::UnitZ()))
           .toRotationMatrix(),
       0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Isometry3d pose = scene_test::planePose({0.02, -0.01, c.distance}, c.rotation);
    scene::Scene s;
    s.addPlane(scene_test::planePose({0, 0, 3}, Eigen::Matrix3d::Identity()), scene_test::noiseTexture(5));
    s.addImage(picture, pose, side);
    scene::RenderSettings settings;
    settings.supersample = 3;
    const cv::Mat rendered = scene::render(s, camera, Eigen::Isometry3d::Identity(), settings).image;

    const cv::Mat h = markerHomography(camera, pose, picture.size(), side);
    cv::Mat expected, mask;
    cv::warpPerspective(picture, expected, h, rendered.size(), cv::INTER_LINEAR);
    cv::warpPerspective(cv::Mat(picture.size(), CV_8U, cv::Scalar(255)), mask, h, rendered.size(), cv::INTER_NEAREST);
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 3);
    ASSERT_GT(cv::countNonZero(mask), 5000);

    // Blur both alike so that the filters of the two resamplings do not
    // matter, then compare values and registration inside the picture.
    cv::Mat a, b;
    cv::GaussianBlur(rendered, a, cv::Size(0, 0), 1.5);
    cv::GaussianBlur(expected, b, cv::Size(0, 0), 1.5);
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    EXPECT_LT(cv::mean(difference, mask)[0], 2.0);
    cv::Mat af, bf, maskF;
    a.convertTo(af, CV_64F);
    b.convertTo(bf, CV_64F);
    mask.convertTo(maskF, CV_64F, 1.0 / 255.0);
    cv::GaussianBlur(maskF, maskF, cv::Size(0, 0), 4.0);  // soft window inside the picture
    const cv::Point2d shift = cv::phaseCorrelate(af.mul(maskF), bf.mul(maskF));
    EXPECT_LT(std::hypot(shift.x, shift.y), 0.1);
  }
}

// The picture covers pixel positions -0.5 to W - 0.5 (and -0.5 to H - 0.5):
// rays just inside its border hit it, rays just outside pass it.
TEST(MarkerRender, PictureCoversExactlyItsPixels) {
  const cv::Mat picture(30, 40, CV_8U, cv::Scalar(200));
  const double side = 0.4;  // 1 cm per picture pixel
  const Eigen::Isometry3d pose = scene_test::planePose({0, 0, 1}, Eigen::Matrix3d::Identity());
  scene::Scene s;
  const int marker = s.addImage(picture, pose, side);
  const double metresPerPixel = side / 40;
  struct Case {
    double u, v;
    bool inside;
  };
  const Case cases[] = {{-0.45, 10, true}, {-0.55, 10, false}, {39.45, 10, true}, {39.55, 10, false},
                        {20, -0.45, true}, {20, -0.55, false}, {20, 29.45, true}, {20, 29.55, false}};
  for (const Case& c : cases) {
    const Eigen::Vector3d target = pose * Eigen::Vector3d((c.u - 20) * metresPerPixel, (c.v - 15) * metresPerPixel, 0);
    scene::SceneHit hit;
    const bool found = s.intersect(Eigen::Vector3d::Zero(), target, hit);
    EXPECT_EQ(found && hit.surface == marker, c.inside) << "picture position (" << c.u << ", " << c.v << ")";
  }
}

TEST(MarkerRender, MarkerUnitsMapToPicturePixelsByTheTrackersRule) {
  // With a side length of 1 the plane's metres are marker units.
  const scene::ImageTexture texture(cv::Mat(480, 640, CV_8U, cv::Scalar(0)), 1.0);
  struct Case {
    double x, y, u, v;
  };
  const Case cases[] = {{0, 0, 320, 240}, {0.5, -0.375, 640, 0}, {-0.5, 0.375, 0, 480}, {0.1, 0.2, 384, 368}};
  for (const Case& c : cases) {
    const Eigen::Vector2d p = texture.pixelOf(c.x, c.y);
    EXPECT_NEAR(p.x(), c.u, 1e-9) << c.x << ", " << c.y;
    EXPECT_NEAR(p.y(), c.v, 1e-9) << c.x << ", " << c.y;
  }
}

TEST(MarkerRender, ColourPicturesAreReadInOpenCvChannelOrder) {
  const cv::Mat blueBgr(8, 8, CV_8UC3, cv::Scalar(255, 0, 0));
  scene::Scene s;
  s.addImage(blueBgr, scene_test::planePose({0, 0, 1}, Eigen::Matrix3d::Identity()), 2.0);
  scene::RenderSettings settings;
  settings.format = scene::PixelFormat::Rgb;
  const cv::Vec3b centre =
      scene::render(s, scene::PinholeCamera::forSize(16, 12), Eigen::Isometry3d::Identity(), settings)
          .image.at<cv::Vec3b>(6, 8);
  EXPECT_EQ(centre, cv::Vec3b(0, 0, 255));  // R, G, B
}

TEST(MarkerRender, RejectsPicturesItCannotUse) {
  const Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  scene::Scene s;
  EXPECT_THROW(s.addImage(cv::Mat(), pose, 1.0), std::invalid_argument);
  EXPECT_THROW(s.addImage(cv::Mat(4, 4, CV_32F, cv::Scalar(0)), pose, 1.0), std::invalid_argument);
  EXPECT_THROW(s.addImage(cv::Mat(4, 4, CV_8U, cv::Scalar(0)), pose, 0.0), std::invalid_argument);
  EXPECT_EQ(s.surfaceCount(), 0);
}

}  // namespace
