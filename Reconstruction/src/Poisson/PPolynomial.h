// Piecewise polynomials as sorted sums of polynomials switched on at a start.
//
// The value at t is the sum of the polynomials of every piece whose start is
// strictly below t, so each piece holds the change of the function at its
// start.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "Reconstruction/src/Poisson/Polynomial.h"

namespace poisson {

template <int Degree>
struct StartingPolynomial {
  Polynomial<Degree> polynomial;
  double start = 0;

  static int Compare(const void* a, const void* b) {
    const double d = static_cast<const StartingPolynomial*>(a)->start - static_cast<const StartingPolynomial*>(b)->start;
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  }
};

template <int Degree>
class PPolynomial {
 public:
  std::vector<StartingPolynomial<Degree>> pieces;

  size_t pieceCount() const { return pieces.size(); }

  void set(size_t count) { pieces.assign(count, StartingPolynomial<Degree>()); }

  // Builds the function from an unsorted list, merging equal starts.
  void set(std::vector<StartingPolynomial<Degree>> list) {
    std::stable_sort(list.begin(), list.end(),
              [](const StartingPolynomial<Degree>& a, const StartingPolynomial<Degree>& b) { return a.start < b.start; });
    pieces.clear();
    for (const StartingPolynomial<Degree>& s : list) {
      if (!pieces.empty() && pieces.back().start == s.start) pieces.back().polynomial += s.polynomial;
      else pieces.push_back(s);
    }
  }

  template <int Lower>
  PPolynomial& assignFrom(const PPolynomial<Lower>& p) {
    pieces.resize(p.pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
      pieces[i].start = p.pieces[i].start;
      pieces[i].polynomial = p.pieces[i].polynomial.template widen<Degree>();
    }
    return *this;
  }

  double operator()(double t) const {
    double v = 0;
    for (const StartingPolynomial<Degree>& s : pieces) {
      if (!(t > s.start)) break;
      v += s.polynomial(t);
    }
    return v;
  }

  PPolynomial<(Degree > 0 ? Degree - 1 : 0)> derivative() const {
    PPolynomial<(Degree > 0 ? Degree - 1 : 0)> d;
    d.pieces.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
      d.pieces[i].start = pieces[i].start;
      d.pieces[i].polynomial = pieces[i].polynomial.derivative();
    }
    return d;
  }

  PPolynomial scale(double s) const {
    PPolynomial q;
    q.pieces.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
      q.pieces[i].start = pieces[i].start * s;
      q.pieces[i].polynomial = pieces[i].polynomial.scale(s);
    }
    return q;
  }

  PPolynomial shift(double t) const {
    PPolynomial q;
    q.pieces.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
      q.pieces[i].start = pieces[i].start + t;
      q.pieces[i].polynomial = pieces[i].polynomial.shift(t);
    }
    return q;
  }

  PPolynomial& operator/=(double s) {
    for (StartingPolynomial<Degree>& p : pieces) p.polynomial /= s;
    return *this;
  }

  // (1 / (2 radius)) times the integral of the function over [x - radius, x + radius].
  PPolynomial<Degree + 1> MovingAverage(double radius) const {
    std::vector<StartingPolynomial<Degree + 1>> scratch(2 * pieces.size());
    for (size_t i = 0; i < pieces.size(); i++) {
      const double s = pieces[i].start;
      Polynomial<Degree + 1> q = pieces[i].polynomial.integral();
      q[0] -= q(s);
      scratch[2 * i].start = s - radius;
      scratch[2 * i].polynomial = q.shift(-radius);
      scratch[2 * i + 1].start = s + radius;
      scratch[2 * i + 1].polynomial = -(q.shift(radius));
    }
    PPolynomial<Degree + 1> out;
    out.set(std::move(scratch));
    out /= radius + radius;
    return out;
  }

  // The box of height 1 on (-radius, radius] (degree 0 only).
  static PPolynomial BSpline(double radius) {
    static_assert(Degree == 0, "BSpline is the degree-0 box");
    PPolynomial p;
    p.pieces.resize(2);
    p.pieces[0].start = -radius;
    p.pieces[0].polynomial[0] = 1;
    p.pieces[1].start = radius;
    p.pieces[1].polynomial[0] = -1;
    return p;
  }
};

}  // namespace poisson
