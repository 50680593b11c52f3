// Dense polynomials of a fixed degree in double precision, lowest power first.
#pragma once

#include <cfloat>

namespace poisson {

template <int Degree>
class Polynomial {
 public:
  double coefficients[Degree + 1] = {};

  double& operator[](int i) { return coefficients[i]; }
  const double& operator[](int i) const { return coefficients[i]; }

  // Horner evaluation from the highest coefficient down.
  double operator()(double t) const {
    double v = coefficients[Degree];
    for (int k = Degree - 1; k >= 0; k--) v = v * t + coefficients[k];
    return v;
  }

  // The antiderivative that vanishes at 0.
  Polynomial<Degree + 1> integral() const {
    Polynomial<Degree + 1> q;
    for (int k = 0; k <= Degree; k++) q[k + 1] = coefficients[k] / (k + 1);
    return q;
  }

  // Definite integral; a bound of +-DBL_MAX stays at that value in every power.
  double integral(double tMin, double tMax) const {
    double v = 0, t1 = tMin, t2 = tMax;
    for (int k = 0; k <= Degree; k++) {
      v += coefficients[k] * (t2 - t1) / (k + 1);
      if (t1 != DBL_MAX && t1 != -DBL_MAX) t1 *= tMin;
      if (t2 != DBL_MAX && t2 != -DBL_MAX) t2 *= tMax;
    }
    return v;
  }

  Polynomial<(Degree > 0 ? Degree - 1 : 0)> derivative() const {
    Polynomial<(Degree > 0 ? Degree - 1 : 0)> d;
    for (int k = 0; k < Degree; k++) d[k] = (k + 1) * coefficients[k + 1];
    return d;
  }

  // q(x) = p(x - t).
  Polynomial shift(double t) const {
    Polynomial q;
    for (int i = 0; i <= Degree; i++) {
      double temp = 1;
      for (int j = i; j >= 0; j--) {
        q[j] += coefficients[i] * temp;
        temp *= -t * j;
        temp /= (i - j + 1);
      }
    }
    return q;
  }

  // q(x) = p(x / s).
  Polynomial scale(double s) const {
    Polynomial q;
    double f = 1;
    for (int k = 0; k <= Degree; k++) {
      q[k] = coefficients[k] * f;
      f /= s;
    }
    return q;
  }

  // Widened to a higher degree with zero high coefficients.
  template <int Higher>
  Polynomial<Higher> widen() const {
    static_assert(Higher >= Degree, "widen to a lower degree");
    Polynomial<Higher> q;
    for (int k = 0; k <= Degree; k++) q[k] = coefficients[k];
    return q;
  }

  Polynomial& operator+=(const Polynomial& p) {
    for (int k = 0; k <= Degree; k++) coefficients[k] += p[k];
    return *this;
  }
  Polynomial& operator-=(const Polynomial& p) {
    for (int k = 0; k <= Degree; k++) coefficients[k] -= p[k];
    return *this;
  }
  Polynomial& operator*=(double s) {
    for (int k = 0; k <= Degree; k++) coefficients[k] *= s;
    return *this;
  }
  Polynomial& operator/=(double s) {
    for (int k = 0; k <= Degree; k++) coefficients[k] /= s;
    return *this;
  }
  Polynomial operator+(const Polynomial& p) const { return Polynomial(*this) += p; }
  Polynomial operator-(const Polynomial& p) const { return Polynomial(*this) -= p; }
  Polynomial operator*(double s) const { return Polynomial(*this) *= s; }
  Polynomial operator/(double s) const { return Polynomial(*this) /= s; }
  Polynomial operator-() const { return Polynomial(*this) *= -1.0; }

  // Product of two polynomials (degree D1 + D2).
  template <int Other>
  Polynomial<Degree + Other> operator*(const Polynomial<Other>& p) const {
    Polynomial<Degree + Other> q;
    for (int i = 0; i <= Degree; i++)
      for (int j = 0; j <= Other; j++) q[i + j] += coefficients[i] * p[j];
    return q;
  }

  // Piece i (on [i, i+1], in the local coordinate of [0, 1]) of the uniform
  // B-spline of this degree with support [0, Degree + 1].
  static Polynomial BSplineComponent(int i);
};

template <int Degree>
Polynomial<Degree> Polynomial<Degree>::BSplineComponent(int i) {
  Polynomial p;
  if constexpr (Degree == 0) {
    p[0] = 1;
  } else {
    if (i > 0) {
      const Polynomial<Degree> P = Polynomial<Degree - 1>::BSplineComponent(i - 1).integral();
      p -= P;
      p[0] += P(1);
    }
    if (i < Degree) p += Polynomial<Degree - 1>::BSplineComponent(i).integral();
  }
  return p;
}

}  // namespace poisson
