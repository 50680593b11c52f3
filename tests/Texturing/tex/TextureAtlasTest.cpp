// Texture atlases: packing, side lengths, tone mapping, edge padding,
// coordinate merging and the limits of the largest atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <vector>

#include "Texturing/src/atlas/RectangularBin.h"
#include "Texturing/src/atlas/TextureAtlas.h"
#include "Texturing/src/atlas/TextureAtlasGeneration.h"
#include "support/ConsoleCapture.h"
#include "util/exception.h"

namespace {

// A w × h patch of one grey value, valid everywhere, with one face whose
// texture coordinates are given.
TexturePatch::Ptr flat_patch(int w, int h, unsigned char value, std::size_t face = 0,
                             TexturePatch::Texcoords texcoords = {math::Vec2f(1, 1), math::Vec2f(2, 1),
                                                                  math::Vec2f(1, 2)}) {
  ivm::Image<unsigned char>::Ptr image = ivm::Image<unsigned char>::create(w, h, 3);
  // The byte value is turned into a float by the patch, 200 becoming 200/255.
  image->fill(value);
  return TexturePatch::create(1, {face}, texcoords, image);
}

}  // namespace

TEST(RectangularBinTest, PlacesInTheSmallestFittingSpaceAndSplitsIt) {
  RectangularBin bin(100, 100);
  Rect<int> a(0, 0, 60, 30);
  // On success insert() moves the rectangle to its place in the bin. The max sides are exclusive,
  // so height 30 from 0 ends at 30.
  ASSERT_TRUE(bin.insert(&a));
  EXPECT_EQ(a.min_x, 0);
  EXPECT_EQ(a.max_y, 30);
  // Split B (strip below 60 wide: 4200, right strip full height: 4000) has
  // ratio 1.05; split A (7000 / 1200) lies farther from 1 and is taken.
  ASSERT_EQ(bin.get_free_rects().size(), 2u);
  // Split A leaves a full-width strip of 100 × 70 below and a 40 × 30 piece to the right, in this
  // order.
  EXPECT_EQ(bin.get_free_rects().front().width(), 100);
  EXPECT_EQ(bin.get_free_rects().back().height(), 30);
  // 40 × 30 fits exactly right of the first rectangle.
  Rect<int> b(0, 0, 40, 30);
  ASSERT_TRUE(bin.insert(&b));
  // Of the two free spaces the 40 × 30 one is smaller, so it wins over the strip, where the
  // rectangle would fit as well.
  EXPECT_EQ(b.min_x, 60);
  EXPECT_EQ(b.min_y, 0);
  Rect<int> too_big(0, 0, 101, 1);
  EXPECT_FALSE(bin.insert(&too_big));
  // A rectangle that fits nowhere keeps its coordinates, so the caller can try it in another bin.
  EXPECT_EQ(too_big.max_x, 101);
}

TEST(TextureAtlasTest, SinglePatchIsPaddedAndItsCoordinatesNormalised) {
  std::vector<TexturePatch::Ptr> patches = {flat_patch(10, 10, 200)};
  tex::TextureAtlases atlases;
  kestor_test::ConsoleCapture console;
  tex::generate_texture_atlases(&patches, &atlases);
  // Generation takes the patches out of the caller's list as it places them.
  EXPECT_TRUE(patches.empty());
  ASSERT_EQ(atlases.size(), 1u);
  const TextureAtlas& atlas = *atlases[0];
  EXPECT_EQ(atlas.get_size(), 256u);
  EXPECT_EQ(atlas.get_padding(), 2u);
  // One grey value only: tone mapping is the identity, the linear patch
  // value 200/255 is gamma-encoded with 1/2.2.
  const int encoded = static_cast<int>(std::lround(std::pow(200.0 / 255.0, 1.0 / 2.2) * 255.0));
  // The patch sits behind the padding of 2, so its 10 × 10 pixels cover 2 to 11 in both
  // directions.
  EXPECT_EQ(atlas.get_image()->at(2, 2, 0), encoded);
  EXPECT_EQ(atlas.get_image()->at(11, 11, 2), encoded);
  // Edge padding colours padding + 1 = 3 rings, nothing beyond.
  EXPECT_NEAR(atlas.get_image()->at(0, 0, 0), encoded, 1);
  // The rings beyond pixel 11 are 12, 13 and 14, so 15 is the first pixel left black.
  EXPECT_NEAR(atlas.get_image()->at(14, 14, 0), encoded, 1);
  EXPECT_EQ(atlas.get_image()->at(15, 15, 0), 0);
  ASSERT_EQ(atlas.get_texcoords().size(), 3u);
  // The patch coordinate 1 moves by the padding 2 to 3 and is divided by the side minus one, 256 −
  // 1 = 255.
  EXPECT_FLOAT_EQ(atlas.get_texcoords()[0][0], 3.0f / 255.0f);
  EXPECT_FLOAT_EQ(atlas.get_texcoords()[1][0], 4.0f / 255.0f);
  EXPECT_EQ(atlas.get_texcoord_ids(), (TextureAtlas::TexcoordIds{0, 1, 2}));
  EXPECT_NE(console.text().find("\r\tWorking on atlas 1 100%... done."), std::string::npos);
}

TEST(TextureAtlasTest, NoPatchesGiveNoAtlas) {
  std::vector<TexturePatch::Ptr> patches;
  tex::TextureAtlases atlases;
  kestor_test::ConsoleCapture console;
  tex::generate_texture_atlases(&patches, &atlases);
  EXPECT_TRUE(atlases.empty());
  // An empty input is no error: the closing progress line is still printed, counting 0 atlases.
  EXPECT_NE(console.text().find("\r\tWorking on atlas 0 100%... done."), std::string::npos);
}

TEST(TextureAtlasTest, EqualSizesAreInsertedInReverseInputOrder) {
  std::vector<TexturePatch::Ptr> patches = {flat_patch(8, 8, 10, 0), flat_patch(8, 8, 20, 1),
                                            flat_patch(20, 20, 30, 2)};
  tex::TextureAtlases atlases;
  kestor_test::ConsoleCapture console;
  tex::generate_texture_atlases(&patches, &atlases);
  ASSERT_EQ(atlases.size(), 1u);
  // The face list shows the order of insertion: the 20 × 20 patch first as the largest, then the
  // two equal ones, the later before the earlier.
  EXPECT_EQ(atlases[0]->get_faces(), (TextureAtlas::Faces{2, 1, 0}));
}

TEST(TextureAtlasTest, EqualCoordinatesMergeAcrossPatchesOfOneAtlas) {
  TextureAtlas atlas(256);
  // The first and third corners coincide, so two coordinates remain and the third corner refers
  // back to index 0.
  const TexturePatch::Texcoords shared = {math::Vec2f(1, 1), math::Vec2f(2, 1), math::Vec2f(1, 1)};
  ASSERT_TRUE(atlas.insert(flat_patch(4, 4, 50, 0, shared), 0.0f, 1.0f));
  atlas.finalize();
  EXPECT_EQ(atlas.get_texcoords().size(), 2u);
  EXPECT_EQ(atlas.get_texcoord_ids(), (TextureAtlas::TexcoordIds{0, 1, 0}));
  // Finalising closes the atlas: both a further patch and a second finalize() throw.
  EXPECT_THROW(atlas.insert(flat_patch(4, 4, 50), 0.0f, 1.0f), util::Exception);
  EXPECT_THROW(atlas.finalize(), util::Exception);
}

TEST(TextureAtlasTest, SideLengthFollowsTheWaitingPatches) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
    unsigned int side;
  } cases[] = {
      {"one small patch", {{10, 10}}, 256},
      {"wide at padding 64", {{4096 - 128, 10}}, 8192},
      {"half of 2048", {{1000, 1000}}, 2048},
      {"many medium", std::vector<std::pair<int, int>>(40, {200, 200}), 2048},
  };
  for (const Case& c : cases) {
    std::list<TexturePatch::ConstPtr> patches;
    for (const auto& s : c.sizes) patches.push_back(flat_patch(s.first, s.second, 1));
    // Padding counts on both sides: 4096 − 128 + 2 · 64 is exactly 4096, which is not below half
    // of 8192, so the side is not halved. 1000 is under 1024, and only its padding keeps it from a
    // smaller side. The 40 medium patches are small, but their 1.6 million pixels exceed a 1024
    // square.
    EXPECT_EQ(tex::calculate_texture_size(patches), c.side) << c.name;
  }
}

TEST(TextureAtlasTest, ToneMappingOfEqualOrNoSamplesIsTheIdentity) {
  std::list<TexturePatch::ConstPtr> patches = {flat_patch(3, 3, 77)};
  // Equal samples have no range to stretch, and an empty list has no minimum or maximum. Both give
  // the pair (0, 1), the same values the tests above pass to insert().
  EXPECT_EQ(tex::calculate_mapping_function(patches), std::make_pair(0.0f, 1.0f));
  patches.clear();
  EXPECT_EQ(tex::calculate_mapping_function(patches), std::make_pair(0.0f, 1.0f));
}

TEST(TextureAtlasTest, PatchLargerThanTheLargestAtlasEndsTheRun) {
  std::vector<TexturePatch::Ptr> patches = {flat_patch(9000, 10, 5), flat_patch(10, 10, 5)};
  tex::TextureAtlases atlases;
  kestor_test::ConsoleCapture console;
  // The 10 × 10 patch would fit, but the call throws instead of leaving out the one that is 9000
  // wide.
  EXPECT_THROW(tex::generate_texture_atlases(&patches, &atlases), util::Exception);
}
