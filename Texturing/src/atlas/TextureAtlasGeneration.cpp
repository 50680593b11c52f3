/*
 * Turns the patches of a run into finished atlases. One brightness range is measured over all
 * patches first, so that the same surface colour looks alike in every atlas. The patches are then
 * sorted by area, and atlases are opened one after another, each offered every patch still
 * waiting, until none is left. The size of each atlas is estimated anew from the patches that
 * remain.
 */
#include "Texturing/src/atlas/TextureAtlasGeneration.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "Texturing/src/Histogram.h"
#include "kestor/Console.h"
#include "util/exception.h"

namespace tex {

namespace {

// Calls f for every sample of a patch whose pixel is valid.
template <typename F>
void for_valid_samples(const TexturePatch& patch, F f) {
  // Samples are interleaved with three channels per pixel, while the mask has one byte per pixel:
  // sample 7 belongs to pixel 2.
  const std::vector<float>& samples = patch.get_image()->get_data();
  const std::vector<unsigned char>& mask = patch.get_validity_mask()->get_data();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (mask[i / 3] != 0) f(samples[i]);
  }
}

// A padded patch that would cover more than twice its own area.
bool padding_dominates(std::uint64_t w, std::uint64_t h, std::uint64_t pw, std::uint64_t ph) {
  return static_cast<double>(pw * ph - w * h) / static_cast<double>(w * h) > 1.0;
}

}  // namespace

// Takes two passes, because the histogram needs its limits before it can count.
std::pair<float, float> calculate_mapping_function(const std::list<TexturePatch::ConstPtr>& patches) {
  float low = std::numeric_limits<float>::max(), high = -std::numeric_limits<float>::max();
  for (const TexturePatch::ConstPtr& patch : patches) {
    for_valid_samples(*patch, [&](float v) {
      low = std::min(low, v);
      high = std::max(high, v);
    });
  }
  // Without a valid sample, low and high keep their inverted start values and fail this test too.
  if (!(high > low)) return {0.0f, 1.0f};
  Histogram histogram(low, high, 10000);
  for (const TexturePatch::ConstPtr& patch : patches) {
    for_valid_samples(*patch, [&](float v) { histogram.add_value(v); });
  }
  const float vmin = histogram.get_approx_percentile(0.005f), vmax = histogram.get_approx_percentile(0.995f);
  if (!(vmax > vmin)) return {0.0f, 1.0f};
  return {vmin, vmax};
}

// Starts at the largest side and halves it while the patches would leave the atlas mostly empty.
// The padding shrinks with the side, so all sums are redone for each candidate. A single 300x300
// patch steps down to 512, where its padded width of 308 is no longer below half the side, and 512
// is returned.
unsigned int calculate_texture_size(const std::list<TexturePatch::ConstPtr>& patches) {
  unsigned int size = kMaxTextureSize;
  while (true) {
    const std::uint64_t p = size >> 7;
    std::uint64_t max_width = 0, max_height = 0, area = 0;
    // Expects patches from large to small: the first one dominated by its padding ends the loop,
    // and neither it nor those after it add to the area.
    for (const TexturePatch::ConstPtr& patch : patches) {
      const std::uint64_t w = static_cast<std::uint64_t>(patch->get_width());
      const std::uint64_t h = static_cast<std::uint64_t>(patch->get_height());
      const std::uint64_t pw = w + 2 * p, ph = h + 2 * p;
      max_width = std::max(max_width, pw);
      max_height = std::max(max_height, ph);
      // Many small patches would otherwise inflate the estimate.
      if (padding_dominates(w, h, pw, ph)) break;
      area += pw * ph;
    }
    if (size > 4096) {
      // If this fails at 8192, the checks below return 8192: either a side reaches 4096, or the
      // area is far above the 0.2 share.
      if (max_width <= 4095 && max_height <= 4095 && area <= 134217727) {
        size = 4096;
        continue;
      }
    } else if (size <= 256) {
      return 256;
    }
    const std::uint64_t half = size / 2;
    if (max_height >= half || max_width >= half) return size;
    if (static_cast<double>(area) / (static_cast<double>(size) * size) < 0.2) {
      size = static_cast<unsigned int>(half);
      continue;
    }
    return size;
  }
}

// The strict comparison gives equal areas no order, as sorting requires.
bool comp(TexturePatch::ConstPtr a, TexturePatch::ConstPtr b) {
  return a->get_width() * a->get_height() > b->get_width() * b->get_height();
}

void generate_texture_atlases(std::vector<TexturePatch::Ptr>* texture_patches, TextureAtlases* texture_atlases) {
  std::list<TexturePatch::ConstPtr> patches;
  // Taking from the back reverses the patches, and the stable list sort below keeps that reversed
  // order among equal areas.
  while (!texture_patches->empty()) {
    patches.push_back(texture_patches->back());
    texture_patches->pop_back();
  }
  const std::pair<float, float> range = calculate_mapping_function(patches);

  patches.sort(comp);
  zarn::printLine("\tSorting texture patches... done.");

  while (!patches.empty()) {
    const unsigned int size = calculate_texture_size(patches);
    TextureAtlas::Ptr atlas = TextureAtlas::create(size);
    texture_atlases->push_back(atlas);
    const std::size_t waiting = patches.size();
    // A patch that does not fit stays in the list for the next atlas, while smaller ones after it
    // may still fill the gaps.
    for (auto it = patches.begin(); it != patches.end();) {
      if (atlas->insert(*it, range.first, range.second)) {
        it = patches.erase(it);
      } else {
        ++it;
      }
    }
    atlas->finalize();
    // Only a patch larger than the largest atlas is left out of a new one;
    // a next atlas would not take it either.
    if (patches.size() == waiting) {
      const TexturePatch::ConstPtr& patch = patches.front();
      throw util::Exception("Texture patch of " + std::to_string(patch->get_width()) + "x" +
                            std::to_string(patch->get_height()) + " pixels does not fit into a texture atlas");
    }
  }
  zarn::printLine("\r\tWorking on atlas ", texture_atlases->size(), " 100%... done.");

  const auto start = std::chrono::steady_clock::now();
  const auto end = std::chrono::steady_clock::now();
  const float seconds = static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count()) / 1000.0f;
  zarn::printLine("\tFinalizing texture atlases... done. (Took: ", seconds, "s)");
}

}  // namespace tex
