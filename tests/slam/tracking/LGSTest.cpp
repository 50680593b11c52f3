/*
 * Checks the accumulated least-squares systems LGS4, LGS6 and LGS7 against dense double-precision
 * sums of the same terms. Seeded random terms go into a system one at a time, four lanes at a time
 * or both ways, and also into a Reference that adds them directly. A system is initialized, fed
 * and then finished, with or without division by its term count, before its values are compared.
 * LGS7 takes no terms itself: it is assembled from an undivided LGS6 and LGS4, and its reference
 * uses the same terms widened to seven parameters.
 */
#include "slam/tracking/LGS.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velan {
namespace {

// One weighted constraint of an N-parameter system, in double precision.
template <int N>
struct Term {
  Eigen::Matrix<double, N, 1> J;
  double r, w;
};

template <int N>
std::vector<Term<N>> randomTerms(int count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> weight(0.05, 1.0);
  std::vector<Term<N>> terms(count);
  for (Term<N>& t : terms) {
    // Values are rounded to float here, so the later casts to float lose nothing and both sides
    // sum identical inputs. Any difference then comes from the arithmetic.
    for (int i = 0; i < N; ++i) t.J[i] = static_cast<float>(u(rng) * (1 + i));  // mixed magnitudes
    t.r = static_cast<float>(u(rng) * 5);
    t.w = static_cast<float>(weight(rng));
  }
  return terms;
}

// The dense double-precision sums, and the sums of absolute values that bound
// the rounding error of any summation order.
template <int N>
struct Reference {
  Eigen::Matrix<double, N, N> A = Eigen::Matrix<double, N, N>::Zero(), absA = Eigen::Matrix<double, N, N>::Zero();
  Eigen::Matrix<double, N, 1> b = Eigen::Matrix<double, N, 1>::Zero(), absB = Eigen::Matrix<double, N, 1>::Zero();
  double error = 0, absError = 0;

  explicit Reference(const std::vector<Term<N>>& terms) {
    for (const Term<N>& t : terms) {
      A += t.J * t.J.transpose() * t.w;
      absA += (t.J * t.J.transpose() * t.w).cwiseAbs();
      // The right-hand side carries a minus sign. For a single parameter with J = 2, r = 3, w =
      // 0.5, A grows by 2, b falls by 3 and error grows by 4.5.
      b -= t.J * (t.r * t.w);
      absB += (t.J * (t.r * t.w)).cwiseAbs();
      error += t.r * t.r * t.w;
      absError += t.r * t.r * t.w;
    }
  }
  // The absolute sums shrink by the same factor, so the tolerances derived from them keep their
  // relative size.
  void divide(double count) {
    A /= count, absA /= count, b /= count, absB /= count, error /= count, absError /= count;
  }
};

template <class System, int N>
void expectMatches(const System& s, const Reference<N>& ref, double relative, const std::string& name) {
  // Tolerances scale with the sums of absolute values because signed terms can cancel: +3 and -3
  // add up to 0, yet their rounding error is that of magnitude 6.
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j)
      EXPECT_NEAR(s.A(i, j), ref.A(i, j), relative * ref.absA(i, j) + 1e-30) << name << " A(" << i << "," << j << ")";
    EXPECT_NEAR(s.b[i], ref.b[i], relative * ref.absB[i] + 1e-30) << name << " b[" << i << "]";
  }
  EXPECT_NEAR(s.error, ref.error, relative * ref.absError) << name << " error";
}

enum class Path { OneAtATime, FourAtATime, Mixed };

// Feeds the terms through the chosen path: one at a time, in groups of four
// lanes, or the first groups four-wide and the rest one at a time.
template <class System, int N>
void accumulate(System& s, const std::vector<Term<N>>& terms, Path path) {
  s.initialize();
  // Mixed with 302 terms gives wideEnd = 151: 37 groups cover terms 0 to 147, and the remaining
  // 154 go one at a time. A tail shorter than four also falls through to the single updates.
  const std::size_t wideEnd = path == Path::OneAtATime ? 0 : path == Path::FourAtATime ? terms.size() : terms.size() / 2;
  std::size_t k = 0;
  for (; k + 4 <= wideEnd; k += 4) {
    // The layout is transposed: J[i] holds parameter i of four consecutive terms, and the same
    // lane of J, r and w belongs to one term.
    Lanes4 J[N];
    for (int i = 0; i < N; ++i)
      J[i] = lanes4Set(terms[k].J[i], terms[k + 1].J[i], terms[k + 2].J[i], terms[k + 3].J[i]);
    const Lanes4 r = lanes4Set(terms[k].r, terms[k + 1].r, terms[k + 2].r, terms[k + 3].r);
    const Lanes4 w = lanes4Set(terms[k].w, terms[k + 1].w, terms[k + 2].w, terms[k + 3].w);
    s.updateSSE(J, r, w);
  }
  for (; k < terms.size(); ++k) s.update(terms[k].J.template cast<float>(), terms[k].r, terms[k].w);
}

template <class System, int N>
void checkAgainstDenseReference(const char* systemName) {
  struct Case {
    const char* name;
    Path path;
    int terms;
  };
  const Case cases[] = {
      {"one at a time", Path::OneAtATime, 301},
      {"four at a time", Path::FourAtATime, 300},
      {"mixed", Path::Mixed, 302},
      {"single term", Path::OneAtATime, 1},
  };
  std::uint32_t seed = 10;
  for (const Case& c : cases) {
    const std::string name = std::string(systemName) + ", " + c.name;
    const std::vector<Term<N>> terms = randomTerms<N>(c.terms, seed++);
    Reference<N> ref(terms);
    System s;
    accumulate<System, N>(s, terms, c.path);
    // The count is of terms, not calls: 75 four-wide updates must report 300.
    EXPECT_EQ(s.termCount, static_cast<std::uint64_t>(c.terms)) << name;

    // Finishing works in place, so a copy is finished without division while s keeps the raw sums
    // for the divided check.
    System unscaled = s;
    unscaled.finishNoDivide();
    expectMatches<System, N>(unscaled, ref, 1e-5, name + ", not divided");
    EXPECT_TRUE(unscaled.A.isApprox(unscaled.A.transpose())) << name << ": A is symmetric";

    s.finish();
    // This changes ref in place, so it has to follow the undivided comparison.
    ref.divide(c.terms);
    expectMatches<System, N>(s, ref, 1e-5, name + ", divided");
  }
}

TEST(LGSTest, LGS4MatchesADenseDoublePrecisionReference) { checkAgainstDenseReference<LGS4, 4>("LGS4"); }
TEST(LGSTest, LGS6MatchesADenseDoublePrecisionReference) { checkAgainstDenseReference<LGS6, 6>("LGS6"); }

TEST(LGSTest, FinishingWithoutTermsGivesNoFiniteSystem) {
  LGS6 s;
  s.initialize();
  // Dividing empty sums by a count of zero leaves no finite values, so a caller needs at least one
  // term before using the divided result.
  s.finish();
  EXPECT_FALSE(std::isfinite(s.A(0, 0)));
  EXPECT_FALSE(std::isfinite(s.error));
}

TEST(LGSTest, LGS7CombinesPhotometricAndDepthSystemsOnTheirParameters) {
  struct Case {
    const char* name;
    int photometricTerms, depthTerms;
  };
  const Case cases[] = {{"both systems", 200, 160}, {"no depth terms", 120, 0}};
  std::uint32_t seed = 40;
  for (const Case& c : cases) {
    const std::vector<Term<6>> photometric = randomTerms<6>(c.photometricTerms, seed++);
    const std::vector<Term<4>> depth = randomTerms<4>(c.depthTerms, seed++);
    LGS6 ls6;
    accumulate<LGS6, 6>(ls6, photometric, Path::FourAtATime);
    // Both parts stay undivided so that their raw sums can be added. Averages over 200 and 160
    // terms would weight the two systems differently from the reference.
    ls6.finishNoDivide();
    LGS4 ls4;
    accumulate<LGS4, 4>(ls4, depth, Path::FourAtATime);
    ls4.finishNoDivide();
    LGS7 ls7;
    // A marker set beforehand, so that an error reset or summed by initializeFrom would show up
    // below.
    ls7.error = 123.0f;
    ls7.initializeFrom(ls6, ls4);

    // Dense reference: every term written as a 7-parameter row.
    std::vector<Term<7>> all;
    for (const Term<6>& t : photometric) {
      Term<7> row{Eigen::Matrix<double, 7, 1>::Zero(), t.r, t.w};
      // Photometric terms fill parameters 0 to 5 and leave the seventh at zero.
      row.J.head<6>() = t.J;
      all.push_back(row);
    }
    // Position of each depth parameter among the seven. Parameters 2, 3 and 4 are shared with the
    // photometric terms, while 6 comes from depth alone; for example, the depth entry A(3, 0)
    // lands in A(6, 2).
    const int remap[4] = {2, 3, 4, 6};
    for (const Term<4>& t : depth) {
      Term<7> row{Eigen::Matrix<double, 7, 1>::Zero(), t.r, t.w};
      for (int i = 0; i < 4; ++i) row.J[remap[i]] = t.J[i];
      all.push_back(row);
    }
    Reference<7> ref(all);
    for (int i = 0; i < 7; ++i) {
      for (int j = 0; j < 7; ++j)
        EXPECT_NEAR(ls7.A(i, j), ref.A(i, j), 1e-5 * ref.absA(i, j) + 1e-30) << c.name << " A(" << i << "," << j << ")";
      EXPECT_NEAR(ls7.b[i], ref.b[i], 1e-5 * ref.absB[i] + 1e-30) << c.name << " b[" << i << "]";
    }
    EXPECT_EQ(ls7.termCount, static_cast<std::uint64_t>(c.photometricTerms + c.depthTerms)) << c.name;
    EXPECT_EQ(ls7.error, 123.0f) << c.name << ": error is left alone";
    // Without depth terms nothing reaches parameter 6, so its row, column and right-hand side must
    // be exactly zero. The 7 x 7 matrix is then singular.
    if (c.depthTerms == 0) {
      EXPECT_TRUE(ls7.A.row(6).isZero()) << c.name;
      EXPECT_TRUE(ls7.A.col(6).isZero()) << c.name;
      EXPECT_EQ(ls7.b[6], 0.0f) << c.name;
    }
  }
}

}  // namespace
}  // namespace velan
