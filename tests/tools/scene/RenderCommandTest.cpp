// Command line of the sequence renderer.
#include "tools/scene/SceneTestSupport.h"

#include "tools/scene/RenderCommand.h"
#include "tools/scene/SequenceWriter.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Only --out is passed, so each other value checked here is one the parser fills in itself. The
// jumpAt of -1 cannot be mistaken for a frame number, since frames count from 0.
TEST(RenderCommand, DefaultsAreTheStandardSequence) {
  const scene::RenderCommand c = scene::parseRenderCommand({"--out", "seq"});
  EXPECT_EQ(c.out, "seq");
  EXPECT_EQ(c.frames, 300);
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 480);
  EXPECT_EQ(c.format, scene::PixelFormat::Grey);
  EXPECT_EQ(c.motion, scene::Motion::Sideways);
  EXPECT_EQ(c.jumpAt, -1);
  EXPECT_EQ(c.supersample, 2);
  EXPECT_EQ(c.seed, 1u);
  EXPECT_EQ(c.fps, 30.0);
  EXPECT_FALSE(c.force);
}

TEST(RenderCommand, ReadsEveryOptionInBothForms) {
  // The arguments mix "--name=value" with "--name value" so that both ways of splitting are
  // exercised. The seed 4294967295 is 2^32 - 1, the largest value 32 unsigned bits can hold.
  const scene::RenderCommand c = scene::parseRenderCommand(
      {"--out=dir", "--frames", "50", "--width", "320", "--height=240", "--format", "rgba", "--motion=orbit",
       "--jump-at", "20", "--supersample", "3", "--seed", "4294967295", "--fps", "15.5", "--force"});
  EXPECT_EQ(c.out, "dir");
  EXPECT_EQ(c.frames, 50);
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  EXPECT_EQ(c.format, scene::PixelFormat::Rgba);
  EXPECT_EQ(c.motion, scene::Motion::Orbit);
  EXPECT_EQ(c.jumpAt, 20);
  EXPECT_EQ(c.supersample, 3);
  EXPECT_EQ(c.seed, 4294967295u);
  EXPECT_EQ(c.fps, 15.5);
  EXPECT_TRUE(c.force);
  // --help has to parse without --out, although a command line lacking --out is otherwise
  // rejected.
  EXPECT_TRUE(scene::parseRenderCommand({"--help"}).help);
}

TEST(RenderCommand, BadCommandLinesNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Several rows sit just past a limit: seed 4294967296 is 2^32, and --jump-at 10 with 10 frames
  // points behind the last frame, 9. "48x" starts with a valid number, so the parser must look at
  // the whole text.
  const Case cases[] = {
      {{}, "--out"},
      {{"--frames", "10"}, "--out"},
      {{"--out"}, "missing value"},
      {{"--out", "d", "--frames", "ten"}, "--frames"},
      {{"--out", "d", "--frames", "0"}, "out of range"},
      {{"--out", "d", "--width", "-640"}, "--width"},
      {{"--out", "d", "--height", "48x"}, "--height"},
      {{"--out", "d", "--supersample", "9"}, "--supersample"},
      {{"--out", "d", "--seed", "4294967296"}, "--seed"},
      {{"--out", "d", "--fps", "0"}, "--fps"},
      {{"--out", "d", "--format", "bgr"}, "--format"},
      {{"--out", "d", "--motion", "spin"}, "--motion"},
      {{"--out", "d", "--frames", "10", "--jump-at", "10"}, "--jump-at"},
      {{"--out", "d", "--jump-at", "0"}, "--jump-at"},
      {{"--out", "d", "--force=yes"}, "--force"},
      {{"--out", "d", "--colour"}, "--colour"},
      {{"--out", "d", "extra"}, "extra"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    try {
      scene::parseRenderCommand(c.args);
      // Reached only if parsing did not throw. ADD_FAILURE does not leave the test, so the
      // remaining rows still run.
      ADD_FAILURE() << "accepted: " << line;
    } catch (const scene::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << line << "-> " << e.what();
    }
  }
}

TEST(RenderCommand, RunWritesTheSequenceAndRefusesToOverwriteWithoutForce) {
  scene_test::TemporaryFolder folder("command");
  const std::string out = (folder.path() / "seq").string();
  // The jump at frame 2 splits the four poses into 0, 1 before it and 2, 3 after it, which the
  // distance checks below rely on.
  scene::RenderCommand c = scene::parseRenderCommand({"--out", out, "--frames", "4", "--width", "32", "--height", "24",
                                                      "--jump-at", "2", "--format", "rgba", "--supersample", "1"});
  int last = 0;
  // The callback overwrites last on each report, so afterwards it holds the final count, 4.
  scene::runRenderCommand(c, [&](int written, int) { last = written; });
  EXPECT_EQ(last, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(fs::exists(fs::path(out) / scene::frameFileName(i))) << i;
    EXPECT_TRUE(fs::exists(fs::path(out) / scene::depthFileName(i))) << i;
  }
  const scene::StampedPoses truth = scene::readGroundTruth((fs::path(out) / scene::kGroundTruthFileName).string());
  // The assertion must stop the test on a wrong size, because truth[0] to truth[2] are indexed
  // next.
  ASSERT_EQ(truth.size(), 4u);
  EXPECT_LT((truth[1].pose.translation() - truth[0].pose.translation()).norm(), 0.01);
  EXPECT_GT((truth[2].pose.translation() - truth[1].pose.translation()).norm(), 1.0) << "the jump is at frame 2";

  try {
    // The folder now holds the first run's files, so the same command must be refused with a
    // message that tells the user about --force.
    scene::runRenderCommand(c);
    ADD_FAILURE() << "overwrote without --force";
  } catch (const scene::FolderNotEmpty& e) {
    EXPECT_NE(std::string(e.what()).find("--force"), std::string::npos) << e.what();
  }
  // Nothing but force changes, so the flag alone must turn the refusal into success.
  c.force = true;
  EXPECT_NO_THROW(scene::runRenderCommand(c));
}

}  // namespace
