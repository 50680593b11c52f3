// Normals by principal component analysis against exact geometry, and the
// closed-form eigen solver against Eigen's iterative one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include <Eigen/Eigenvalues>

#include "CloudTestSupport.h"
#include "Reconstruction/src/NormalEstimator.h"
#include "support/ConsoleCapture.h"

namespace {

using namespace cloud_test;

// Runs normal estimation on planes, a sphere and tiny clouds whose normals are known, then tests
// the eigen solver beneath it on chosen matrices. Clouds are filled here: each point goes into
// cloud.points and, with its position there as the value, into cloud.tree. The two must stay in
// step, because neighbours are found in the tree while normals are matched to points by index.
// Console captures are opened before each estimation, as it prints progress.
void workingCloud(CloudObj& cloud, const std::vector<cv::Point3f>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    cloud.points.push_back({points[i].x, points[i].y, points[i].z, 0});
    cloud.tree.insert(sr::IndexValue(sr::IndexPoint(points[i].x, points[i].y, points[i].z), static_cast<std::uint32_t>(i)));
  }
}

// Lays an nx by ny lattice in the plane z = 0, then rotates and shifts it. The plane's normal is
// therefore the rotated z axis, whatever the offset.
std::vector<cv::Point3f> grid(int nx, int ny, float spacing, const Eigen::Matrix3f& rotation, const Eigen::Vector3f& offset) {
  std::vector<cv::Point3f> points;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const Eigen::Vector3f p = rotation * Eigen::Vector3f(i * spacing, j * spacing, 0) + offset;
      points.emplace_back(p.x(), p.y(), p.z());
    }
  return points;
}

TEST(NormalEstimation, PlanesGiveTheirNormal) {
  struct Case {
    const char* name;
    Eigen::Matrix3f rotation;
    Eigen::Vector3f offset;
  };
  const Case cases[] = {
      {"the plane z = 1", Eigen::Matrix3f::Identity(), {0.3f, -0.2f, 1}},
      // Near the origin: the covariance is formed as E[xx] - mean^2 from
      // single-precision products, which loses digits far from it.
      {"a tilted plane", Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 0.5f).normalized()).toRotationMatrix(),
       {0.1f, -0.2f, 0.15f}},
  };
  for (const Case& c : cases) {
    CloudObj cloud;
    workingCloud(cloud, grid(40, 30, 0.01f, c.rotation, c.offset));
    kestor_test::ConsoleCapture capture;
    normalEstimator::normalEstimation(cloud, 20);
    capture.text();
    // The third column of a rotation matrix is the image of the z axis, hence the normal of the
    // rotated grid.
    const Eigen::Vector3f expected = c.rotation.col(2);
    ASSERT_EQ(cloud.normals.size(), cloud.points.size());
    for (const sr::Point3D_<float>& n : cloud.normals) {
      // A principal axis has no preferred sign, so the estimate may point to either side of the
      // plane. It is flipped towards the expected normal before the components are compared.
      const float sign = Eigen::Vector3f(n.x, n.y, n.z).dot(expected) < 0 ? -1.0f : 1.0f;
      ASSERT_NEAR(sign * n.x, expected.x(), 1e-5) << c.name;
      ASSERT_NEAR(sign * n.y, expected.y(), 1e-5) << c.name;
      ASSERT_NEAR(sign * n.z, expected.z(), 1e-5) << c.name;
      ASSERT_EQ(n.w, 0) << c.name;
    }
  }
}

TEST(NormalEstimation, ASampledSphereGivesRadialNormals) {
  CloudObj cloud;
  const cv::Point3f centre(0.4f, -0.3f, 2.0f);
  workingCloud(cloud, sphere(20000, 0.5f, centre));
  kestor_test::ConsoleCapture capture;
  normalEstimator::normalEstimation(cloud, 60);
  capture.text();
  double sum = 0;
  for (std::size_t i = 0; i < cloud.points.size(); ++i) {
    const Eigen::Vector3d radial =
        Eigen::Vector3d(cloud.points[i].x - centre.x, cloud.points[i].y - centre.y, cloud.points[i].z - centre.z).normalized();
    const Eigen::Vector3d n(cloud.normals[i].x, cloud.normals[i].y, cloud.normals[i].z);
    // The absolute value ignores which side the normal faces. The cap at 1 matters because
    // rounding can push the dot product of two unit vectors slightly above it, where acos returns
    // NaN and would spoil the whole sum.
    sum += std::acos(std::min(1.0, std::abs(radial.dot(n.normalized()))));
  }
  const double meanDegrees = sum / static_cast<double>(cloud.points.size()) * 180.0 / M_PI;
  // Guard on the accuracy reached (about 0.1 degrees).
  EXPECT_LT(meanDegrees, 0.5);
}

TEST(NormalEstimation, TooFewNeighboursGiveNaN) {
  struct Case {
    const char* name;
    std::vector<cv::Point3f> points;
    int k;
  };
  const Case cases[] = {
      {"a single point", {{1, 2, 3}}, 60},
      {"k = 1 on a larger cloud", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 1},
  };
  for (const Case& c : cases) {
    CloudObj cloud;
    workingCloud(cloud, c.points);
    kestor_test::ConsoleCapture capture;
    // A neighbourhood holds the nearest points and the query once more, as the next test shows.
    // Both cases thus have two entries, the same point twice, which define no plane.
    normalEstimator::normalEstimation(cloud, c.k);
    EXPECT_EQ(capture.text(), "") << c.name;
    for (const sr::Point3D_<float>& n : cloud.normals) {
      EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z)) << c.name;
      EXPECT_EQ(n.w, 0) << c.name;
    }
  }
}

TEST(NormalEstimation, NeighbourhoodsOfASmallCloudHoldEveryPointAndTheQueryAgain) {
  CloudObj cloud;
  workingCloud(cloud, uniformCloud(10, 0, 1, 21));
  kestor_test::ConsoleCapture capture;
  normalEstimator::normalEstimation(cloud, 60);
  capture.text();
  for (std::size_t i = 0; i < cloud.points.size(); ++i) {
    // With k = 60 and ten points, the search can return only the whole tree. Adding the query
    // again makes eleven entries, so each point counts twice in its own covariance.
    normalEstimator::Neighbours all(cloud.tree.begin(), cloud.tree.end());
    all.emplace_back(sr::IndexPoint(cloud.points[i].x, cloud.points[i].y, cloud.points[i].z), static_cast<std::uint32_t>(i));
    float nx, ny, nz, curvature;
    Eigen::Matrix3f covariance;
    Eigen::Vector4f mean;
    ASSERT_TRUE(normalEstimator::computePointNormal(all, nx, ny, nz, curvature, covariance, mean));
    // The signs are compared directly, since both sides use the same solver. The tolerance leaves
    // room for rounding, because a floating-point sum depends on the order of the neighbours.
    EXPECT_NEAR(cloud.normals[i].x, nx, 1e-6) << i;
    EXPECT_NEAR(cloud.normals[i].y, ny, 1e-6) << i;
    EXPECT_NEAR(cloud.normals[i].z, nz, 1e-6) << i;
    EXPECT_EQ(mean[3], 1.0f);
  }
}

TEST(NormalEstimation, ReportsProgressEveryTenThousandPointsAndAtTheEnd) {
  CloudObj cloud;
  workingCloud(cloud, grid(250, 100, 0.01f, Eigen::Matrix3f::Identity(), {0, 0, 1}));
  ASSERT_EQ(cloud.points.size(), 25000u);
  kestor_test::ConsoleCapture capture;
  normalEstimator::normalEstimation(cloud, 8);
  // The percentage is the point's index over the count: 10000 / 25000 is 40%, 20000 / 25000 is
  // 80%, and the last index gives 24999 / 25000 = 99.996%. The final line therefore never reads
  // 100%.
  EXPECT_EQ(capture.text(),
            "Normal estimation progress: 0%\nNormal estimation progress: 40%\n"
            "Normal estimation progress: 80%\nNormal estimation progress: 99.996%\n");
}

// Every point's normal is its own: any thread count gives the one-thread
// normals bit for bit (NaN where a point has too few neighbours) and the same
// progress lines, in order. The cloud has duplicate points, whose
// neighbourhoods tie, and more points than one batch of progress lines.
// Measured as well on the normal benchmark's 1 M noisy shell points over 60
// neighbours: every hardware thread (15) gave no normal that differs.
TEST(NormalEstimation, ThreadsGiveTheOneThreadNormalsAndProgressLines) {
  std::vector<cv::Point3f> points = sphere(30000, 0.5f, cv::Point3f(0.1f, 0.2f, 1.5f));
  // Appends copies of points 0, 7, 14 up to 1393, giving 30200 points of which 200 repeat an
  // earlier position.
  for (int i = 0; i < 200; ++i) points.push_back(points[std::size_t(i) * 7]);
  const int threadCounts[] = {2, 3, 8, 0};
  // The value 12 gives ordinary neighbourhoods, while 1 leaves each with too few points, so the
  // NaN results are compared across thread counts too.
  const int ks[] = {12, 1};
  for (const int k : ks) {
    CloudObj reference;
    workingCloud(reference, points);
    // This capture is still open while the inner loop opens its own, so captures must be able to
    // nest. Its text is taken before that loop starts.
    kestor_test::ConsoleCapture referenceCapture;
    normalEstimator::normalEstimation(reference, k, 1);
    const std::string referenceLines = referenceCapture.text();
    for (const int threads : threadCounts) {
      CloudObj cloud;
      workingCloud(cloud, points);
      kestor_test::ConsoleCapture capture;
      normalEstimator::normalEstimation(cloud, k, threads);
      EXPECT_EQ(capture.text(), referenceLines) << "k " << k << ", threads " << threads;
      ASSERT_EQ(cloud.normals.size(), reference.normals.size());
      for (std::size_t i = 0; i < cloud.normals.size(); ++i) {
        const sr::Point3D_<float>& a = cloud.normals[i];
        const sr::Point3D_<float>& b = reference.normals[i];
        // Comparing bytes lets a NaN match the same NaN, which == would reject, and tells +0 from
        // -0. Only w is compared by value.
        const bool same = std::memcmp(&a.x, &b.x, sizeof(float)) == 0 && std::memcmp(&a.y, &b.y, sizeof(float)) == 0 &&
                          std::memcmp(&a.z, &b.z, sizeof(float)) == 0 && a.w == b.w;
        ASSERT_TRUE(same) << "k " << k << ", threads " << threads << ", point " << i;
      }
    }
  }
}

TEST(EigenSolver, MatchesEigensIterativeSolverOnRandomCovariances) {
  // The fixed seed repeats the same 500 matrices on each run, so a reported trial number can be
  // reproduced.
  std::mt19937 random(5);
  std::normal_distribution<float> gauss(0, 1);
  for (int trial = 0; trial < 500; ++trial) {
    // Covariances of flattened point sets, from isotropic to nearly planar.
    Eigen::Matrix3f A;
    for (int i = 0; i < 9; ++i) A(i / 3, i % 3) = gauss(random);
    // The third spread runs through 1, 0.178, 0.032, 0.0056 and 0.001 as trial % 5 goes from 0 to
    // 4.
    const Eigen::Vector3f spread(1.0f, 0.5f, std::pow(10.0f, -3.0f * static_cast<float>(trial % 5) / 4.0f));
    const Eigen::Matrix3f C = A * spread.asDiagonal() * A.transpose();
    // Eigen returns the eigenvalues in increasing order, so index 0 is the smallest and column 0
    // its eigenvector, the pair that eigen33 must reproduce. Double precision keeps the
    // reference's own error well below the tolerances.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> reference(C.cast<double>());

    Eigen::Vector3f roots;
    // Dividing by the largest absolute coefficient brings the entries into [-1, 1]. Only the order
    // of these roots is checked, so the scale does not matter to the assertions.
    normalEstimator::computeRoots(C / C.cwiseAbs().maxCoeff(), roots);
    float lambda;
    Eigen::Vector3f v;
    normalEstimator::eigen33(C, lambda, v);
    const double scale = reference.eigenvalues().cwiseAbs().maxCoeff();
    EXPECT_NEAR(lambda, reference.eigenvalues()[0], 1e-4 * scale) << trial;
    EXPECT_LE(roots[0], roots[1]);
    EXPECT_LE(roots[1], roots[2]);
    EXPECT_NEAR(v.norm(), 1.0f, 1e-5) << trial;
    // The eigenvector is exact up to the conditioning of the smallest gap.
    const double gap = (reference.eigenvalues()[1] - reference.eigenvalues()[0]) / scale;
    // When the two smallest eigenvalues nearly coincide, almost any direction in the plane of
    // their eigenvectors fits, so comparing directions would mean nothing.
    if (gap > 1e-2) {
      EXPECT_GT(std::abs(reference.eigenvectors().col(0).dot(v.cast<double>())), 1 - 1e-4) << trial;
    }
  }
}

TEST(EigenSolver, SingularAndDegenerateMatrices) {
  Eigen::Vector3f roots;
  // The arguments are the coefficients of x(x² - 5x + 6), whose roots are 0, 2 and 3.
  normalEstimator::computeRoots2(5, 6, roots);
  EXPECT_EQ(roots, Eigen::Vector3f(0, 2, 3));
  // Here 2² - 4 * 5 = -16. The expected result treats it as zero, so both remaining roots are 2 /
  // 2 = 1.
  normalEstimator::computeRoots2(2, 5, roots);  // negative discriminant
  EXPECT_EQ(roots, Eigen::Vector3f(0, 1, 1));

  // Points exactly in a plane: rank two, the plane's normal.
  float lambda;
  Eigen::Vector3f v;
  normalEstimator::eigen33(Eigen::Vector3f(1, 2, 0).asDiagonal(), lambda, v);
  EXPECT_EQ(lambda, 0);
  EXPECT_NEAR(std::abs(v.z()), 1, 1e-6);
  // Collinear points (rank one) and equal points (zero matrix): every row
  // product vanishes and no direction results.
  const Eigen::Vector3f axis = Eigen::Vector3f(1, 2, 2).normalized();
  // The explicit Matrix3f gives both list elements one type and evaluates the outer product before
  // the loop binds to it.
  for (const Eigen::Matrix3f& m : {Eigen::Matrix3f(axis * axis.transpose()), Eigen::Matrix3f(Eigen::Matrix3f::Zero())}) {
    normalEstimator::eigen33(m, lambda, v);
    EXPECT_NEAR(lambda, 0, 1e-6);
    EXPECT_TRUE(std::isnan(v.x()));
  }

  float nx, ny, nz, curvature;
  // Curvature is the smallest eigenvalue over the sum of all three: 1 / (1 + 2 + 3) = 1/6. The
  // normal is the x axis, which belongs to that smallest value.
  normalEstimator::solvePlaneParameters(Eigen::Vector3f(1, 2, 3).asDiagonal(), nx, ny, nz, curvature);
  EXPECT_NEAR(std::abs(nx), 1, 1e-6);
  EXPECT_NEAR(curvature, 1.0f / 6.0f, 1e-6);
  // A zero matrix has a zero trace, so the ratio would be 0 / 0. The curvature must come out as 0
  // instead.
  normalEstimator::solvePlaneParameters(Eigen::Matrix3f::Zero(), nx, ny, nz, curvature);
  EXPECT_EQ(curvature, 0);
}

}  // namespace
