// Two-dimensional gradient noise: a smooth random field on the plane.
//
// The field is built on the unit integer lattice: every lattice point gets a
// pseudo-random unit gradient from an integer hash of its coordinates and the
// seed, and the value between lattice points blends the four corner ramps with
// a quintic fade. The field is zero on lattice points, has values within about
// [-0.7, 0.7] and a continuous first and second derivative. It depends only on
// integer arithmetic and IEEE double operations, so it is the same on every
// run and every machine. It is inline: the texture loop calls it for every
// octave of every ray.
#pragma once

#include <cstdint>

namespace scene {

// 32-bit integer hash with good avalanche (each input bit flips about half of
// the output bits).
inline std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Lattice point hashes are cornerHash(ix * kLatticeX + iy * kLatticeY + seed *
// 0x9e3779b9): one short hash per corner, neighbouring corners differing by a
// constant in the hash input. Callers pass well-mixed seeds (hash32 of
// something), so nearby seeds give unrelated fields.
constexpr std::uint32_t kLatticeX = 0x8da6b343u;
constexpr std::uint32_t kLatticeY = 0xd8163841u;

namespace noise_detail {

// Sixteen unit gradients at angles (i + 1/2) * 22.5 degrees. Evenly spread
// directions keep the field isotropic on average.
inline constexpr double kGradientX[16] = {
    0.98078528040323043,  0.83146961230254524,  0.55557023301960229,  0.19509032201612833,
    -0.19509032201612819, -0.55557023301960196, -0.83146961230254535, -0.98078528040323043,
    -0.98078528040323043, -0.83146961230254546, -0.55557023301960218, -0.19509032201612866,
    0.1950903220161283,   0.55557023301960184,  0.83146961230254524,  0.98078528040323032,
};
inline constexpr double kGradientY[16] = {
    0.19509032201612825,  0.55557023301960218,  0.83146961230254524,  0.98078528040323043,
    0.98078528040323043,  0.83146961230254546,  0.55557023301960218,  0.19509032201612861,
    -0.19509032201612836, -0.55557023301960196, -0.83146961230254524, -0.98078528040323032,
    -0.98078528040323043, -0.83146961230254546, -0.55557023301960218, -0.19509032201612872,
};

// floor without a library call (std::floor is one on plain x86-64); exact
// for the coordinate range of any scene.
inline std::int64_t floorToInt(double x) {
  const auto i = static_cast<std::int64_t>(x);
  return x < static_cast<double>(i) ? i - 1 : i;
}

// A lighter hash for lattice corners (one multiplication): the corner inputs
// are already spread over all 32 bits by the lattice constants, and only 12
// output bits are used.
inline std::uint32_t cornerHash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x45d9f3bu;
  x ^= x >> 16;
  return x;
}

inline double fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

// The cell of the unit lattice holding (x, y): corner hashes, position in
// the cell and fade weights.
struct Lattice {
  std::uint32_t h00, h10, h01, h11;
  double fx, fy, u, v;

  Lattice(double x, double y, std::uint32_t seed) {
    const std::int64_t ix = floorToInt(x);
    const std::int64_t iy = floorToInt(y);
    fx = x - static_cast<double>(ix);
    fy = y - static_cast<double>(iy);
    const std::uint32_t base =
        static_cast<std::uint32_t>(ix) * kLatticeX + static_cast<std::uint32_t>(iy) * kLatticeY + seed * 0x9e3779b9u;
    h00 = cornerHash(base);
    h10 = cornerHash(base + kLatticeX);
    h01 = cornerHash(base + kLatticeY);
    h11 = cornerHash(base + kLatticeX + kLatticeY);
    u = fade(fx);
    v = fade(fy);
  }

  double blend(const double n[4]) const {
    const double a = n[0] + u * (n[1] - n[0]);
    const double b = n[2] + u * (n[3] - n[2]);
    return a + v * (b - a);
  }
};

inline double ramp(std::uint32_t h, double dx, double dy) {
  h &= 15u;
  return kGradientX[h] * dx + kGradientY[h] * dy;
}

// Corner ramps of the field that takes its gradients from hash bits
// shift .. shift + 3; fields of different bits are independent.
struct Ramps {
  double n[4];
};
inline Ramps rampsOf(const Lattice& c, int shift) {
  return {{ramp(c.h00 >> shift, c.fx, c.fy), ramp(c.h10 >> shift, c.fx - 1.0, c.fy),
           ramp(c.h01 >> shift, c.fx, c.fy - 1.0), ramp(c.h11 >> shift, c.fx - 1.0, c.fy - 1.0)}};
}

}  // namespace noise_detail

// The field at (x, y), in lattice units.
inline double gradientNoise(double x, double y, std::uint32_t seed) {
  noise_detail::Lattice c(x, y, seed);
  return c.blend(noise_detail::rampsOf(c, 0).n);
}

// Three independent fields on the same lattice (the first equals
// gradientNoise), for about the cost of one and a half.
inline void gradientNoise3(double x, double y, std::uint32_t seed, double values[3]) {
  noise_detail::Lattice c(x, y, seed);
  for (int k = 0; k < 3; ++k) values[k] = c.blend(noise_detail::rampsOf(c, 4 * k).n);
}

}  // namespace scene
