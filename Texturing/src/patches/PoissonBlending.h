// Poisson blending: the pixels of mask 255 are re-solved so that they keep
// the Laplacian of a reference image (alpha) and of the destination
// (1 − alpha) while the pixels of mask 64 or 128 stay fixed as boundary
// values; pixels of mask 0 are not touched.
#pragma once

#include "ivm/image.h"
#include "math/vector.h"

// Solves in place in dest (3 channels, like src; mask 1 channel, same
// size). A solved pixel on the image's outer rows or columns or next to a
// pixel of mask 0 has no full stencil and is kept fixed.
void poisson_blend(ivm::Image<float>::ConstPtr src, ivm::Image<unsigned char>::ConstPtr mask,
                   ivm::Image<float>::Ptr dest, float alpha);

// Five-point Laplacian of the first three channels at raster index i
// (pixels off the outer rows and columns only).
math::Vec3f simple_laplacian(int i, ivm::Image<float>::ConstPtr img);

// False when a pixel of the outer rows or columns has the value 255.
bool valid_mask(ivm::Image<unsigned char>::ConstPtr mask);
