/*
 * Solves polynomials of degree one to four by formula, each overload above the first handing over
 * to the next lower degree when its leading coefficient is too small. The quartic also calls the
 * cubic for a helper root and then works with the complex functions below, because its
 * intermediate square roots may be of negative numbers. Solve stands apart and handles linear
 * systems by elimination.
 */
#include "Reconstruction/src/Poisson/Factor.h"

#include <cmath>
#include <vector>

namespace poisson {

namespace {

const double kPi = 3.1415926535897932384;
const double kSqrt3 = 1.7320508075688772935;

// std::pow returns NaN for a negative base with a fractional exponent, so the sign is taken out
// first.
double cubeRoot(double x) { return x < 0 ? -std::pow(-x, 1.0 / 3) : std::pow(x, 1.0 / 3); }

}  // namespace

int Factor(double a1, double a0, double roots[1][2], double EPS) {
  if (std::fabs(a1) <= EPS) return 0;
  roots[0][0] = -a0 / a1;
  roots[0][1] = 0;
  return 1;
}

int Factor(double a2, double a1, double a0, double roots[2][2], double EPS) {
  if (std::fabs(a2) <= EPS) return Factor(a1, a0, roots, EPS);
  const double d = a1 * a1 - (a0 * 4) * a2;
  const double q = a1 / (2 * a2);
  const double s = std::sqrt(std::fabs(d)) / (2 * a2);
  if (d >= 0) {
    roots[0][0] = -q - s, roots[0][1] = 0;
    roots[1][0] = s - q, roots[1][1] = 0;
  } else {
    roots[0][0] = -q, roots[0][1] = -s;
    roots[1][0] = -q, roots[1][1] = s;
  }
  return 2;
}

int Factor(double a3, double a2, double a1, double a0, double roots[3][2], double EPS) {
  if (std::fabs(a3) <= EPS) return Factor(a2, a1, a0, roots, EPS);
  // Substituting x = t - b / 3 removes the square term; the last loop shifts the roots back. For
  // x^3 - 6x^2 + 11x - 6, Q = 1/3 and R = 0, the second branch finds -1, 1 and 0, and adding 2
  // gives 1, 3 and 2.
  const double b = a2 / a3, c = a1 / a3, e = a0 / a3;
  const double Q = -(3 * c - b * b) / 9;
  const double R = -(9 * b * c - 27 * e - 2 * b * b * b) / 54;
  const double Q3 = Q * Q * Q, R2 = R * R;
  if (Q3 <= R2) {
    const double S = std::sqrt(R2 - Q3);
    const double A = cubeRoot(S - R), B = cubeRoot(-R - S);
    roots[0][0] = A + B, roots[0][1] = 0;
    roots[1][0] = (-A - B) / 2, roots[1][1] = (A - B) * kSqrt3 / 2;
    roots[2][0] = (-A - B) / 2, roots[2][1] = -(A - B) * kSqrt3 / 2;
  } else {
    const double w = std::sqrt(Q);
    const double theta = std::acos(R / (Q * w)) / 3;
    const double c1 = w * std::cos(theta), t = w * std::sin(theta) * kSqrt3 / 2;
    roots[0][0] = -2 * c1, roots[0][1] = 0;
    roots[1][0] = c1 + 2 * t, roots[1][1] = 0;
    roots[2][0] = c1 - 2 * t, roots[2][1] = 0;
  }
  for (int i = 0; i < 3; i++) roots[i][0] -= b / 3;
  return 3;
}

int Factor(double a4, double a3, double a2, double a1, double a0, double roots[4][2], double EPS) {
  if (std::fabs(a4) < EPS) return Factor(a3, a2, a1, a0, roots, EPS);
  const double k3 = a3 / a4, k2 = a2 / a4, k1 = a1 / a4, k0 = a0 / a4;
  double cubic[3][2];
  Factor(1, -k2, k3 * k1 - 4 * k0, 4 * k2 * k0 - k3 * k3 * k0 - k1 * k1, cubic, EPS);
  // The cubic's first root is real in both of its branches, so its imaginary part can be ignored.
  const double y = cubic[0][0];
  double R[2], P[2], Q[2];
  const double r2[2] = {k3 * k3 / 4 - k2 + y, 0};
  Sqrt(r2, R);
  // The other branch divides by R, so a vanishing R takes P and Q from T instead. x^4 - 5x^2 + 4
  // gives y = -5, R = 0, T = 3, P = 4, Q = 2 and the roots 2, -2, 1, -1.
  if (std::fabs(R[0]) <= 1e-7) {
    R[0] = R[1] = 0;
    double T[2];
    const double t2[2] = {y * y - 4 * k0, 0};
    Sqrt(t2, T);
    const double p2[2] = {0.75 * k3 * k3 - 2 * k2 + 2 * T[0], 2 * T[1]};
    const double q2[2] = {0.75 * k3 * k3 - 2 * k2 - 2 * T[0], -2 * T[1]};
    Sqrt(p2, P);
    Sqrt(q2, Q);
  } else {
    const double u[2] = {0.75 * k3 * k3 - 2 * k2 - r2[0], 0};
    const double num[2] = {((4 * k3 * k2 - 8 * k1) - k3 * k3 * k3) / 4, 0};
    double v[2], s[2];
    Divide(num, R, v);
    Add(u, v, s);
    Sqrt(s, P);
    Subtract(u, v, s);
    Sqrt(s, Q);
  }
  for (int i = 0; i < 4; i++) roots[i][0] = -k3 / 4, roots[i][1] = 0;
  for (int a = 0; a < 2; a++) {
    roots[0][a] += 0.5 * R[a] + 0.5 * P[a];
    roots[1][a] += 0.5 * R[a] - 0.5 * P[a];
    roots[2][a] += -0.5 * R[a] + 0.5 * Q[a];
    roots[3][a] += -0.5 * R[a] - 0.5 * Q[a];
  }
  return 4;
}

double ArcTan2(double y, double x) {
  if (y == 0 && x == 0) return 0;
  if (x == 0) return y > 0 ? kPi / 2 : -kPi / 2;
  const double a = std::atan(y / x);
  if (x < 0 && y >= 0) return a + kPi;
  if (x < 0 && y < 0) return a - kPi;
  return a;
}

double Angle(const double in[2]) {
  if (in[0] * in[0] + in[1] * in[1] == 0) return 0;
  return ArcTan2(in[1], in[0]);
}

void Sqrt(const double in[2], double out[2]) {
  const double r = std::sqrt(std::sqrt(in[0] * in[0] + in[1] * in[1]));
  const double h = Angle(in) / 2;
  out[0] = r * std::cos(h);
  out[1] = r * std::sin(h);
}

void Add(const double a[2], const double b[2], double out[2]) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
}

void Subtract(const double a[2], const double b[2], double out[2]) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
}

void Multiply(const double a[2], const double b[2], double out[2]) {
  // Both parts are computed before out is written, so out may be a or b.
  const double re = a[0] * b[0] - a[1] * b[1], im = a[0] * b[1] + a[1] * b[0];
  out[0] = re;
  out[1] = im;
}

void Divide(const double a[2], const double b[2], double out[2]) {
  // n is zero for b = 0, so callers must exclude that, as the quartic does with its test of R.
  const double n = b[0] * b[0] + b[1] * b[1];
  const double inv[2] = {b[0] / n, -b[1] / n};
  Multiply(a, inv, out);
}

int Solve(const double* eqns, const double* values, double* solutions, int dim) {
  const size_t n = size_t(dim);
  std::vector<double> m(eqns, eqns + n * n), v(values, values + n);
  // Rows are never swapped: rowOf[c] records the row that served as pivot of column c, and used
  // keeps it from being chosen again.
  std::vector<int> rowOf(n, -1);
  std::vector<char> used(n, 0);
  for (size_t c = 0; c < n; c++) {
    int pivot = -1;
    double best = 0;
    for (size_t r = 0; r < n; r++)
      if (!used[r] && std::fabs(m[r * n + c]) > best) best = std::fabs(m[r * n + c]), pivot = int(r);
    if (pivot < 0) return 0;
    const size_t p = size_t(pivot);
    used[p] = 1;
    rowOf[c] = pivot;
    const double pv = m[p * n + c];
    for (size_t k = 0; k < n; k++) m[p * n + k] /= pv;
    v[p] /= pv;
    // The column is cleared in all other rows, above and below, so no back substitution is needed.
    for (size_t r = 0; r < n; r++) {
      if (r == p) continue;
      const double f = m[r * n + c];
      if (f == 0) continue;
      for (size_t k = 0; k < n; k++) m[r * n + k] -= f * m[p * n + k];
      v[r] -= f * v[p];
    }
  }
  for (size_t c = 0; c < n; c++) solutions[c] = v[size_t(rowOf[c])];
  return 1;
}

}  // namespace poisson
