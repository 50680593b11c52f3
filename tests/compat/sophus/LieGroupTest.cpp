// Generic checks of every group in both scalar types: group axioms against
// matrix products, the action against the homogeneous matrix, exp against an
// independent matrix exponential, exp/log round trips, the adjoint identity
// and casts.
#include <random>

#include <unsupported/Eigen/MatrixFunctions>

#include "GroupTestSupport.h"

namespace sophus_test {
namespace {

// Runs the same checks on the eight group types, each against a reference that does not rely on
// the operation under test where one exists. Elements come from randomElement or from the parts in
// samples, and Traits turns those parts into a group's own tangents and elements. Results are
// mostly compared as 4x4 double matrices through homogeneous and relativeError, which lets groups
// with and without translation or scale share one test body.
template <class G>
class LieGroupTest : public ::testing::Test {
 protected:
  using Scalar = typename G::Scalar;
  using Tangent = typename G::Tangent;
  using Point = typename G::Point;

  static double tol() { return tolerance<Scalar>(); }

  // A new fixture is built for each test, so the sequence restarts from this seed and no test
  // depends on which ones ran before.
  std::mt19937 rng{12345};
};

using AllGroups = ::testing::Types<Sophus::SO3f, Sophus::SO3d, Sophus::SE3f, Sophus::SE3d,
                                   Sophus::ScSO3f, Sophus::ScSO3d, Sophus::Sim3f, Sophus::Sim3d>;
// A type added to the list also needs a groupName specialisation, because the general template is
// declared without a body, and a Traits specialisation if its family is new.
TYPED_TEST_SUITE(LieGroupTest, AllGroups, GroupNames);

TYPED_TEST(LieGroupTest, IdentityIsNeutral) {
  using G = TypeParam;
  const G e;
  // The bound is the same for float and double: zeros and ones are exact in both, so the identity
  // has no rounding to forgive.
  EXPECT_LT(relativeError(homogeneous(e), Matrix4d::Identity()), 1e-15);
  EXPECT_LT(e.log().norm(), 1e-15);
  for (int i = 0; i < 20; ++i) {
    const G g = randomElement<G>(this->rng);
    EXPECT_LT(relativeError(homogeneous(e * g), homogeneous(g)), this->tol());
    EXPECT_LT(relativeError(homogeneous(g * e), homogeneous(g)), this->tol());
  }
}

TYPED_TEST(LieGroupTest, ProductAndInverseMatchMatrices) {
  using G = TypeParam;
  for (int i = 0; i < 50; ++i) {
    const G a = randomElement<G>(this->rng);
    const G b = randomElement<G>(this->rng);
    const G c = randomElement<G>(this->rng);
    // The references come from the already rounded elements and are multiplied in double, so the
    // comparison measures the error of the group operation, not that of building its inputs.
    const Matrix4d ma = homogeneous(a), mb = homogeneous(b), mc = homogeneous(c);
    EXPECT_LT(relativeError(homogeneous(a * b), ma * mb), this->tol()) << "product #" << i;
    EXPECT_LT(relativeError(homogeneous((a * b) * c), ma * mb * mc), this->tol())
        << "(ab)c #" << i;
    EXPECT_LT(relativeError(homogeneous(a * (b * c)), ma * mb * mc), this->tol())
        << "a(bc) #" << i;
    EXPECT_LT(relativeError(homogeneous(a.inverse()), ma.inverse()), this->tol())
        << "inverse #" << i;
    EXPECT_LT(relativeError(homogeneous(a * a.inverse()), Matrix4d::Identity()), this->tol())
        << "a a^-1 #" << i;
    // Works on a copy, since a is still needed, and checks that the in-place product agrees with
    // the ordinary one.
    G d = a;
    d *= b;
    EXPECT_LT(relativeError(homogeneous(d), ma * mb), this->tol()) << "*= #" << i;
  }
}

TYPED_TEST(LieGroupTest, ActionMatchesHomogeneousMatrix) {
  using G = TypeParam;
  using Point = typename TestFixture::Point;
  for (int i = 0; i < 50; ++i) {
    const G g = randomElement<G>(this->rng);
    const Point p = randomVector(this->rng, 5.0).template cast<typename G::Scalar>();
    // The point is cast back from the scalar type, so its rounding enters both sides alike.
    // Appending a 1 makes the matrix apply its translation too.
    const Eigen::Vector4d expected = homogeneous(g) * p.template cast<double>().homogeneous();
    EXPECT_LT(relativeError(g * p, expected.head<3>()), this->tol()) << "#" << i;
  }
}

// The matrix exponential of the algebra element in double precision is an
// independent reference for exp, including the coupled rotation-scale terms
// of the Sim(3) Jacobian.
TYPED_TEST(LieGroupTest, ExpMatchesMatrixExponential) {
  using G = TypeParam;
  // The limit of 3.2 lies above the largest listed angle, just under pi, so no sample is skipped.
  for (const Sample& s : samples(3.2)) {
    const typename G::Tangent xi = Traits<G>::tangent(s.parts);
    const Matrix4d reference = algebra<G>(xi).exp();
    EXPECT_LT(relativeError(homogeneous(G::exp(xi)), reference), this->tol()) << s.name;
  }
}

TYPED_TEST(LieGroupTest, LogInvertsExp) {
  using G = TypeParam;
  for (const Sample& s : samples(3.2)) {
    const typename G::Tangent xi = Traits<G>::tangent(s.parts);
    // The round trip returns the same tangent only for angles below pi. A rotation by 3.3 would
    // come back as 2 pi - 3.3, about 2.98, around the opposite axis.
    const typename G::Tangent back = G::exp(xi).log();
    EXPECT_LT(relativeError(back, xi), this->tol()) << s.name;
  }
}

// Elements built directly from angle-axis rotations, translations and scales
// (no exp involved) survive exp(log(g)).
TYPED_TEST(LieGroupTest, ExpInvertsLog) {
  using G = TypeParam;
  for (const Sample& s : samples(3.2)) {
    const double angle = s.parts.w.norm();
    // At angle zero the division would give NaN; any unit axis describes the same rotation there.
    const Vector3d axis = angle > 0 ? Vector3d(s.parts.w / angle) : Vector3d::UnitX();
    const Eigen::Quaterniond q(Eigen::AngleAxisd(angle, axis));
    const G g = Traits<G>::make(q, s.parts.u, s.parts.s);
    // Compares matrices because q and -q are the same rotation, so differing quaternion signs are
    // no error.
    EXPECT_LT(relativeError(homogeneous(G::exp(g.log())), homogeneous(g)), this->tol())
        << s.name;
  }
  for (int i = 0; i < 50; ++i) {
    const G g = randomElement<G>(this->rng);
    EXPECT_LT(relativeError(homogeneous(G::exp(g.log())), homogeneous(g)), this->tol())
        << "random element #" << i;
  }
}

TYPED_TEST(LieGroupTest, AdjointConjugatesTangents) {
  using G = TypeParam;
  // The limit of 3.0 keeps the angle 3.0 but drops the one next to pi. Conjugation preserves the
  // angle, and so close to pi rounding could make log return the opposite axis.
  for (const Sample& s : samples(3.0)) {
    const G t = randomElement<G>(this->rng);
    const typename G::Tangent xi = Traits<G>::tangent(s.parts);
    const typename G::Tangent expected = (t * G::exp(xi) * t.inverse()).log();
    EXPECT_LT(relativeError(t.Adj() * xi, expected), this->tol()) << s.name;
  }
}

TYPED_TEST(LieGroupTest, CastBetweenFloatAndDouble) {
  using G = TypeParam;
  using Scalar = typename G::Scalar;
  using Other = std::conditional_t<std::is_same_v<Scalar, float>, double, float>;
  for (int i = 0; i < 20; ++i) {
    const G g = randomElement<G>(this->rng);
    const auto other = g.template cast<Other>();
    static_assert(std::is_same_v<typename decltype(other)::Scalar, Other>);
    EXPECT_LT(relativeError(homogeneous(other), homogeneous(g)), tolerance<float>()) << "#" << i;
    // One leg of the round trip goes through float, so even a double element returns with float
    // accuracy only.
    EXPECT_LT(relativeError(homogeneous(other.template cast<Scalar>()), homogeneous(g)),
              tolerance<float>())
        << "#" << i;
  }
}

}  // namespace
}  // namespace sophus_test
