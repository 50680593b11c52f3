// Packing the texture patches of a run into square atlases: one common
// tone-mapping range for all patches, patches from large to small, each new
// atlas sized from the patches still waiting.
#pragma once

#include <list>
#include <utility>
#include <vector>

#include "Texturing/src/atlas/TextureAtlas.h"
#include "Texturing/src/patches/TexturePatch.h"

namespace tex {

using TextureAtlases = std::vector<TextureAtlas::Ptr>;

// The largest atlas side.
constexpr unsigned int kMaxTextureSize = 8192;

// The 0.5 % and 99.5 % percentiles of all valid patch samples. When they do
// not span a range (no valid sample, or all equal) the samples are mapped
// unchanged: (0, 1).
std::pair<float, float> calculate_mapping_function(const std::list<TexturePatch::ConstPtr>& patches);

// The side (a power of two from 256 to 8192) for the next atlas.
unsigned int calculate_texture_size(const std::list<TexturePatch::ConstPtr>& patches);

// Larger pixel count first.
bool comp(TexturePatch::ConstPtr a, TexturePatch::ConstPtr b);

// Empties texture_patches into finished atlases appended to
// texture_atlases. util::Exception for a patch that fits no atlas.
void generate_texture_atlases(std::vector<TexturePatch::Ptr>* texture_patches, TextureAtlases* texture_atlases);

}  // namespace tex
