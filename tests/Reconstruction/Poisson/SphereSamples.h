// Oriented samples of a sphere, spread evenly by a Fibonacci lattice, and of a
// torus.
#pragma once

#include <cmath>
#include <vector>

namespace poisson_test {

struct Sphere {
  double cx = 0, cy = 0, cz = 0, r = 1;
};

// count samples on the sphere, outward unit normals, in six-float records.
inline std::vector<float> sphereRecords(const Sphere& s, int count) {
  std::vector<float> records(size_t(count) * 6);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; i++) {
    const double z = 1.0 - 2.0 * (i + 0.5) / count;
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = golden * i;
    const double n[3] = {rho * std::cos(phi), rho * std::sin(phi), z};
    float* r = &records[size_t(i) * 6];
    r[0] = float(s.cx + s.r * n[0]);
    r[1] = float(s.cy + s.r * n[1]);
    r[2] = float(s.cz + s.r * n[2]);
    r[3] = float(n[0]);
    r[4] = float(n[1]);
    r[5] = float(n[2]);
  }
  return records;
}

// Samples of a torus (major radius R, minor r) about the z axis.
inline std::vector<float> torusRecords(double R, double r, int nu, int nv) {
  std::vector<float> out;
  for (int i = 0; i < nu; i++)
    for (int j = 0; j < nv; j++) {
      const double u = 2 * M_PI * (i + 0.5) / nu, v = 2 * M_PI * (j + 0.37 * (i % 3)) / nv;
      const double n[3] = {std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
      const double c[3] = {R * std::cos(u), R * std::sin(u), 0};
      for (int a = 0; a < 3; a++) out.push_back(float(c[a] + r * n[a]));
      for (int a = 0; a < 3; a++) out.push_back(float(n[a]));
    }
  return out;
}

inline std::vector<const float*> recordPointers(const std::vector<float>& records) {
  std::vector<const float*> p(records.size() / 6);
  for (size_t i = 0; i < p.size(); i++) p[i] = &records[i * 6];
  return p;
}

}  // namespace poisson_test
