// The scaled groups store an unnormalised quaternion whose norm is the scale;
// these tests pin that convention down, together with the conversions between
// groups, the relative accuracy of the rotation log at tiny angles, and the
// error behaviour.
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "GroupTestSupport.h"

namespace sophus_test {
namespace {

template <class G>
class ScaledGroupTest : public ::testing::Test {
 protected:
  using Scalar = typename G::Scalar;
  using Point = typename G::Point;
  static double tol() { return tolerance<Scalar>(); }
  std::mt19937 rng{777};
};

using ScaledGroups =
    ::testing::Types<Sophus::ScSO3f, Sophus::ScSO3d, Sophus::Sim3f, Sophus::Sim3d>;
TYPED_TEST_SUITE(ScaledGroupTest, ScaledGroups, GroupNames);

TYPED_TEST(ScaledGroupTest, QuaternionNormIsTheScale) {
  using G = TypeParam;
  using Point = typename TestFixture::Point;
  // A quaternion of norm 2 scales points by 2 (not by 4).
  const Eigen::Quaterniond unit(Eigen::AngleAxisd(0.7, Vector3d(1, 2, 3).normalized()));
  const G g = Traits<G>::make(unit, Vector3d::Zero(), std::log(2.0));
  const Point p(1, -2, 0.5);
  EXPECT_NEAR(double(g.scale()), 2.0, this->tol());
  EXPECT_LT(relativeError(g * p, 2.0 * (unit.toRotationMatrix() * p.template cast<double>())),
            this->tol());
  EXPECT_LT(relativeError(g.rotationMatrix(), unit.toRotationMatrix()), this->tol());

  for (int i = 0; i < 20; ++i) {
    const G a = randomElement<G>(this->rng);
    const G b = randomElement<G>(this->rng);
    const double sa = a.scale(), sb = b.scale();
    EXPECT_NEAR(double((a * b).scale()), sa * sb, this->tol() * sa * sb) << "#" << i;
    EXPECT_NEAR(double(a.inverse().scale()), 1.0 / sa, this->tol() / sa) << "#" << i;
    EXPECT_NEAR(double(a.matrix().template topLeftCorner<3, 3>().determinant()),
                sa * sa * sa, this->tol() * sa * sa * sa)
        << "#" << i;
  }
  // exp of a pure log-scale gives scale e^sigma and no rotation.
  Parts parts;
  parts.s = 1.5;
  const G e = G::exp(Traits<G>::tangent(parts));
  EXPECT_NEAR(double(e.quaternion().norm()), std::exp(1.5), this->tol() * std::exp(1.5));
  EXPECT_LT(relativeError(e.rotationMatrix(), Matrix3d::Identity()), this->tol());
  EXPECT_NEAR(double(e.log()[e.log().size() - 1]), 1.5, this->tol());
}

TYPED_TEST(ScaledGroupTest, SetScaleKeepsRotationAndTranslation) {
  using G = TypeParam;
  for (int i = 0; i < 20; ++i) {
    G g = randomElement<G>(this->rng);
    const Matrix3d rotation = g.rotationMatrix().template cast<double>();
    const Eigen::Vector4d direction = g.quaternion().coeffs().template cast<double>().normalized();
    const Matrix4d before = homogeneous(g);
    g.setScale(typename G::Scalar(0.25));
    EXPECT_NEAR(double(g.scale()), 0.25, this->tol()) << "#" << i;
    EXPECT_NEAR(double(g.quaternion().norm()), 0.25, this->tol()) << "#" << i;
    EXPECT_LT(relativeError(g.rotationMatrix(), rotation), this->tol()) << "#" << i;
    EXPECT_LT(relativeError(g.quaternion().coeffs().normalized(), direction), this->tol());
    const Matrix4d after = homogeneous(g);
    EXPECT_LT(relativeError(after.topRightCorner<3, 1>(), before.topRightCorner<3, 1>()),
              this->tol())
        << "translation #" << i;
    // Replacing the rotation keeps the scale.
    const Eigen::Matrix3d other = Eigen::AngleAxisd(1.1, Vector3d::UnitY()).toRotationMatrix();
    g.setRotationMatrix(other.cast<typename G::Scalar>());
    EXPECT_NEAR(double(g.scale()), 0.25, this->tol()) << "#" << i;
    EXPECT_LT(relativeError(g.rotationMatrix(), other), this->tol()) << "#" << i;
  }
}

// exp((0, 0, 0, 0, 0, 0, s)) * g multiplies scale and translation by e^s and
// leaves the rotation alone: a left increment on the log-scale.
TYPED_TEST(ScaledGroupTest, LeftScaleIncrementScalesTranslation) {
  using G = TypeParam;
  Parts parts;
  parts.s = 0.3;
  const G increment = G::exp(Traits<G>::tangent(parts));
  const double f = std::exp(0.3);
  for (int i = 0; i < 10; ++i) {
    const G g = randomElement<G>(this->rng);
    const G h = increment * g;
    const Matrix4d mg = homogeneous(g), mh = homogeneous(h);
    EXPECT_NEAR(double(h.scale()), f * double(g.scale()), this->tol() * f * double(g.scale()));
    EXPECT_LT(relativeError(h.rotationMatrix(), g.rotationMatrix()), this->tol()) << "#" << i;
    EXPECT_LT(relativeError(mh.topRightCorner<3, 1>(), f * mg.topRightCorner<3, 1>()),
              this->tol())
        << "#" << i;
  }
}

template <class T>
class RotationLogTest : public ::testing::Test {};
using Scalars = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RotationLogTest, Scalars);

// The rotation log keeps relative accuracy at tiny angles and near pi.
TYPED_TEST(RotationLogTest, RelativeAccuracyAtDelicateAngles) {
  using T = TypeParam;
  const double pi = 3.14159265358979323846;
  struct Case {
    const char* name;
    double angle;
  };
  const Case cases[] = {{"1e-30", 1e-30}, {"1e-9", 1e-9}, {"1e-6", 1e-6},
                        {"1e-3", 1e-3},   {"1", 1.0},     {"pi - 1e-6", pi - 1e-6}};
  const Vector3d axis = Vector3d(0.3, -0.5, 0.8).normalized();
  for (const Case& c : cases) {
    const Eigen::Matrix<T, 3, 1> w = (c.angle * axis).template cast<T>();
    // Through exp and through an independent angle-axis quaternion.
    const Eigen::Quaternion<T> q(Eigen::AngleAxis<T>(T(c.angle), axis.template cast<T>()));
    for (const auto& back : {Sophus::SO3Group<T>::exp(w).log(), Sophus::SO3Group<T>(q).log()}) {
      // Component by component, so that nothing hides behind an underflowing norm.
      const T bound = 32 * std::numeric_limits<T>::epsilon();
      EXPECT_TRUE(((back - w).cwiseAbs().array() <= bound * w.cwiseAbs().array()).all())
          << "angle " << c.name << ": got " << back.transpose() << ", want " << w.transpose();
    }
  }
  EXPECT_EQ(Sophus::SO3Group<T>().log().norm(), T(0));
  EXPECT_EQ(Sophus::SO3Group<T>::exp(Eigen::Matrix<T, 3, 1>::Zero()).quaternion().w(), T(1));
}

TEST(GroupConversions, RigidAndSimilarityAgree) {
  std::mt19937 rng(99);
  for (int i = 0; i < 10; ++i) {
    const Sophus::SE3d rigid = randomElement<Sophus::SE3d>(rng);
    // A rigid motion as a similarity has scale 1 and the same action.
    const Sophus::Sim3d sim(rigid);
    EXPECT_DOUBLE_EQ(sim.scale(), 1.0);
    EXPECT_LT(relativeError(homogeneous(sim), homogeneous(rigid)), 1e-15);
    // The rigid part of a similarity drops the scale only.
    Sophus::Sim3d scaled = sim;
    scaled.setScale(3.0);
    const Sophus::SE3d part(scaled.quaternion(), scaled.translation());
    EXPECT_LT(relativeError(homogeneous(part), homogeneous(rigid)), 1e-15);
    // Rotation-matrix constructors.
    const Sophus::SE3d fromMatrix(rigid.rotationMatrix(), rigid.translation());
    EXPECT_LT(relativeError(homogeneous(fromMatrix), homogeneous(rigid)), 1e-15);
    const Sophus::Sim3d fromScaled(scaled.scaledRotationMatrix(), scaled.translation());
    EXPECT_NEAR(fromScaled.scale(), 3.0, 1e-14);
    EXPECT_LT(relativeError(homogeneous(fromScaled), homogeneous(scaled)), 1e-14);
    EXPECT_LT(relativeError(scaled.matrix3x4(), homogeneous(scaled).topRows<3>()), 1e-15);
    // A similarity built from a scaled rotation and a translation.
    const Sophus::ScSO3d sr(rigid.so3(), 3.0);
    const Sophus::Sim3d composed(sr, rigid.translation());
    EXPECT_LT(relativeError(homogeneous(composed), homogeneous(scaled)), 1e-14);
  }
}

TEST(GroupErrors, InvalidRequestsThrow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"setScale(0)", [] { Sophus::Sim3d().setScale(0.0); }},
      {"setScale(-1)", [] { Sophus::Sim3d().setScale(-1.0); }},
      {"setScale(NaN)", [nan] { Sophus::ScSO3f().setScale(float(nan)); }},
      {"setScale on zero quaternion",
       [] { Sophus::Sim3d(Eigen::Quaterniond(0, 0, 0, 0), Eigen::Vector3d::Zero()).setScale(1); }},
      {"rotation from zero quaternion", [] { Sophus::SO3d(Eigen::Quaterniond(0, 0, 0, 0)); }},
      {"rigid part of scale-0 similarity",
       [] { Sophus::SE3f(Eigen::Quaternionf(0, 0, 0, 0), Eigen::Vector3f::Zero()); }},
      {"scaled rotation with negative determinant",
       [] { Sophus::ScSO3d(Eigen::Matrix3d(-Eigen::Matrix3d::Identity())); }},
      {"scaled rotation with scale 0", [] { Sophus::ScSO3d(Sophus::SO3d(), 0.0); }},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.call(), Sophus::GroupError) << c.name;
  }
}

// A failed numerical step hands NaN increments to exp; that must not throw
// and must give a transform whose action is NaN, so callers can detect it.
TEST(GroupErrors, NotANumberPropagatesWithoutThrowing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Sophus::SE3f::Tangent rigid = Sophus::SE3f::Tangent::Constant(float(nan));
  Sophus::Sim3d::Tangent sim = Sophus::Sim3d::Tangent::Zero();
  sim[6] = nan;
  Sophus::SE3f a;
  Sophus::Sim3d b;
  EXPECT_NO_THROW(a = Sophus::SE3f::exp(rigid) * Sophus::SE3f());
  EXPECT_NO_THROW(b = Sophus::Sim3d::exp(sim) * Sophus::Sim3d());
  EXPECT_TRUE((a * Eigen::Vector3f(1, 2, 3)).hasNaN());
  EXPECT_TRUE((b * Eigen::Vector3d(1, 2, 3)).hasNaN());
}

}  // namespace
}  // namespace sophus_test
