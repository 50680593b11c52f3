// Closed-form roots of real polynomials of degree 1 to 4, the complex
// arithmetic they use, a small dense linear solver and integer keys of
// vertex pairs.
//
// A complex number is two doubles, real part first; coefficients are given
// from the highest power down. Each Factor writes up to four roots and
// returns how many it wrote; a leading coefficient not above EPS in size
// drops the degree by one.
#pragma once

#include <cstdint>

namespace poisson {

int Factor(double a1, double a0, double roots[1][2], double EPS);
int Factor(double a2, double a1, double a0, double roots[2][2], double EPS);
int Factor(double a3, double a2, double a1, double a0, double roots[3][2], double EPS);
int Factor(double a4, double a3, double a2, double a1, double a0, double roots[4][2], double EPS);

double ArcTan2(double y, double x);
double Angle(const double in[2]);
void Sqrt(const double in[2], double out[2]);
void Add(const double in1[2], const double in2[2], double out[2]);
void Subtract(const double in1[2], const double in2[2], double out[2]);
void Multiply(const double in1[2], const double in2[2], double out[2]);
void Divide(const double in1[2], const double in2[2], double out[2]);

// Gauss-Jordan elimination with partial pivoting on copies of the inputs:
// eqns holds dim x dim coefficients by rows. 1 on success; 0 for a singular
// system, with solutions untouched.
int Solve(const double* eqns, const double* values, double* solutions, int dim);

// Key of an unordered pair of vertex indices: the smaller one in the high
// 32 bits, the larger in the low ones.
inline long long EdgeKey(int i, int j) {
  const int lo = i < j ? i : j, hi = i < j ? j : i;
  return (static_cast<long long>(lo) << 32) | static_cast<long long>(static_cast<uint32_t>(hi));
}

// Morton code of three coordinates in [0, 1024).
inline long long _InterleaveBits(const int xyz[3]) {
  uint64_t key = 0;
  for (int k = 0; k < 10; k++)
    for (int a = 0; a < 3; a++) key |= uint64_t((xyz[a] >> k) & 1) << (3 * k + a);
  return static_cast<long long>(key);
}

}  // namespace poisson
