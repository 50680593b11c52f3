// Runs the built kestor_host as a separate process on small sequences made
// here, the way a user runs it: exit status, console output, the trajectory
// file and the untouched inputs are what is checked. The tests hold for any
// engine behind the plug-in, whether or not it tracks these frames.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

using namespace host_test;

// ---------------------------------------------------------------------------
// Fixture helpers

// A smooth colour texture; frames are crops of it moving a few pixels each,
// like a camera panning over a textured wall.
cv::Mat panningFrame(int index, cv::Size size) {
  // The fixed seed makes every call rebuild the same texture for a given size, so frames of
  // different index show the same wall shifted. A seed that varied between calls would leave two
  // frames with nothing in common to track.
  cv::RNG rng(20240601);
  // The 40 spare pixels bound the pan: the crop for index 13 starts at x = 39 and still fits,
  // while index 14 would start at 42 and make OpenCV throw. Longer sequences need a larger margin
  // here.
  cv::Mat texture(size.height + 40, size.width + 40, CV_8UC3);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  // With a kernel size of 0, OpenCV derives the kernel from the sigma of 3. The blur turns
  // per-pixel noise into gradients several pixels wide, so a shift of a few pixels stays
  // followable.
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), 3.0);
  // Blurring averages the noise towards mid-grey; stretching it back to 0..255 restores the
  // contrast.
  cv::normalize(texture, texture, 0, 255, cv::NORM_MINMAX);
  // Index 4 is cropped at (12, 8). The crop is only a view into the larger texture, so clone gives
  // the caller a compact image with its own pixels.
  return texture(cv::Rect(3 * index, 2 * index, size.width, size.height)).clone();
}

// Numbers the files from frame_000, so their name order is the order of the pan. A second call
// with another extension adds to the same folder without replacing anything. The ASSERT inside
// returns from this helper only: a failed write marks the test as failed, but the caller carries
// on.
void writeFrames(const fs::path& folder, int count, cv::Size size, const std::string& extension = ".png") {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03d", i);
    // imwrite picks the encoder from the extension, so ".jpg" yields a real JPEG and not a renamed
    // PNG.
    ASSERT_TRUE(cv::imwrite((folder / (name + extension)).string(), panningFrame(i, size)));
  }
}

// Every file below root with its bytes, every folder, and every link with its
// target (a link to a device is not read), keyed by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map is ordered by path, so two snapshots compare equal whatever order the file system
  // lists its entries in.
  std::map<std::string, std::string> entries;
  // The iterator does not descend into linked folders by default, so the walk stays below root.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string key = fs::relative(entry.path(), root).string();
    // The link test has to come first, because is_directory and readText both follow links. A link
    // to /dev/zero, as in the zero_intrinsics fixture, would otherwise be read without end.
    if (entry.is_symlink()) entries[key] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    else entries[key] = entry.is_directory() ? std::string("<folder>") : readText(entry.path());
  }
  return entries;
}

// Frames the plug-in cannot track: a uniform grey has no gradient to follow.
void writeFlatFrames(const fs::path& folder, int count, cv::Size size) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03d.png", i);
    // Every pixel of every frame is the same, so neither the picture nor a comparison of two
    // frames gives any motion.
    ASSERT_TRUE(cv::imwrite((folder / name).string(), cv::Mat(size, CV_8UC3, cv::Scalar(128, 128, 128))));
  }
}

// The number after "<key>: " on a summary line, or -1 when there is no such line.
long summaryValue(const std::string& out, const std::string& key) {
  for (const std::string& line : lines(out)) {
    // rfind with position 0 is a starts-with test, so the key must open the line. For "frames fed:
    // 5" the key has 10 characters, the number starts at 12 and the result is 5. The first
    // matching line wins, and text that is no number makes stol throw, which fails the test.
    if (line.rfind(key + ": ", 0) == 0) return std::stol(line.substr(key.size() + 2));
  }
  return -1;
}

// Checks the TUM trajectory: eight finite numbers per line, a unit quaternion,
// and timestamps that are increasing frame indices (below fed) over the rate.
void expectWellFormedTrajectory(const fs::path& path, double rate, long fed, const std::string& context) {
  // This returns from the helper only, so a caller goes on to its next check after a missing file,
  // with the failure already recorded.
  ASSERT_TRUE(fs::is_regular_file(path)) << context << ": no trajectory at " << path;
  // Starting below zero lets a first timestamp of 0 pass the strict comparison at the end of the
  // loop. A file without lines passes as a whole; callers that expect poses have to count the
  // lines themselves.
  double previous = -1;
  for (const std::string& line : lines(readText(path))) {
    std::istringstream fields(line);
    std::vector<double> values;
    for (double v; fields >> v;) values.push_back(v);
    // Extraction stops at the first field that is not a number. Only a line consumed to its end
    // sets eof, so "0.1 abc" is caught here, while trailing blanks are accepted. An empty line
    // gets past this check and fails the next one with zero values.
    ASSERT_TRUE(fields.eof()) << context << ": non-numeric field in '" << line << "'";
    ASSERT_EQ(values.size(), 8u) << context << ": '" << line << "'";
    for (double v : values) EXPECT_TRUE(std::isfinite(v)) << context << ": '" << line << "'";
    // A TUM line holds the timestamp, three position values and then the quaternion, which is why
    // the norm is taken over fields 4 to 7.
    const double norm = std::sqrt(values[4] * values[4] + values[5] * values[5] + values[6] * values[6] +
                                  values[7] * values[7]);
    EXPECT_NEAR(norm, 1.0, 1e-6) << context << ": '" << line << "'";
    // Timestamps are rounded decimals, so the product is compared with a tolerance: 0.133333 at 30
    // frames per second gives 3.99999, which counts as frame 4. A file written with the wrong rate
    // tends to land between frames, as 1/30 s does at a rate of 15, giving 0.5.
    const double frame = values[0] * rate;
    EXPECT_NEAR(frame, std::round(frame), 1e-3) << context << ": timestamp not on a frame: '" << line << "'";
    // Indices start at 0, so with five frames fed the last valid one is 4. Rounding first keeps a
    // product such as 4.00001 from being judged by its error.
    EXPECT_LT(std::round(frame), fed) << context << ": '" << line << "'";
    // The comparison is strict, so two poses for the same frame fail as well as poses out of
    // order.
    EXPECT_GT(values[0], previous) << context << ": timestamps must increase: '" << line << "'";
    previous = values[0];
  }
}

// Event lines are "frame <index>: events <code> <code> ..." with positive codes.
void expectWellFormedEventLines(const std::string& out, long fed, const std::string& context) {
  // At least one code is required and none may start with 0: "frame 3: events 2 7" matches, "frame
  // 3: events" and "frame 3: events 0" do not.
  const std::regex eventLine(R"(frame (\d+): events( [1-9][0-9]*)+)");
  for (const std::string& line : lines(out)) {
    // The blank after "frame" matters: it keeps summary lines such as "frames fed: 5" out of the
    // check.
    if (line.rfind("frame ", 0) != 0) continue;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, eventLine)) << context << ": '" << line << "'";
    // Group 1 is the frame index. The repeated second group would hold only the last code, so the
    // codes are judged by the pattern alone.
    EXPECT_LT(std::stol(match[1]), fed) << context << ": '" << line << "'";
  }
}

// Looks at the start of the line only, so in a quiet run even a malformed event line counts as
// output that should not be there.
bool hasEventLine(const std::string& out) {
  for (const std::string& line : lines(out)) {
    if (line.rfind("frame ", 0) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Successful runs. Runs whose frame and keyframe counts are checked load the
// paced plug-in, whose every frame waits until the engine's threads have done
// its work, so that the counts are the same on a busy machine.

TEST(HostProgram, RunsImageFoldersInEveryFormatAndWritesAWellFormedTrajectory) {
  struct Case {
    // Shown through SCOPED_TRACE, so a failure inside the loop names its case.
    const char* name;
    // A function and not a plain list, because the paths are known only once the case has its own
    // temporary folder. It may also create the extra fixtures that its options refer to.
    std::function<std::vector<std::string>(const TempFolder&)> arguments;
    std::string trajectory;  // relative to the fixture root
    // The rate expected in the timestamps; cases that give no --fps expect 30.
    double rate;
    long fed;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {"rgb with intrinsics on the command line and the default plug-in and trajectory",
       [](const TempFolder& t) {
         // No --trajectory is given, so the file is expected under its default name in the working
         // folder, "work".
         return std::vector<std::string>{"--images", (t / "frames").string(), "--intrinsics", "500,500,320,240"};
       },
       "work/trajectory.txt", 30.0, 5, false},
      {"grey with the folder's intrinsics.txt, SLAM off and a frame rate",
       [](const TempFolder& t) {
         // Neither intrinsics option is passed, so the run can succeed only by finding this file
         // beside the images.
         writeText(t / "frames" / "intrinsics.txt", "500 500 320 240\n");
         return std::vector<std::string>{"--images", (t / "frames").string(), "--plugin", kPacedPlugin, "--format",
                                         "grey", "--slam", "off", "--fps", "10"};
       },
       "work/trajectory.txt", 10.0, 5, false},
      {"rgba with an intrinsics file, a frame limit and a trajectory elsewhere, quietly",
       [](const TempFolder& t) {
         // There is no newline at the end here, unlike in the folder's intrinsics.txt above, so
         // both forms of the line are covered.
         writeText(t / "camera.txt", "500 500 320 240");
         // The folder has to exist beforehand: the host reports a missing trajectory folder as an
         // error and does not create it.
         fs::create_directories(t / "results");
         return std::vector<std::string>{"--images",     (t / "frames").string(),
                                         "--intrinsics-file", (t / "camera.txt").string(),
                                         "--plugin",     kPacedPlugin,
                                         "--format",     "rgba",
                                         "--max-frames", "3",
                                         "--trajectory", (t / "results" / "poses.txt").string(),
                                         "--quiet"};
       },
       "results/poses.txt", 30.0, 3, true},
      {"the engine at the frame's size, SLAM off",
       [](const TempFolder& t) {
         // For 640x480 frames, 319.5 and 239.5 are the exact middle of pixel indices 0..639 and
         // 0..479; the values also show that fractions are accepted.
         return std::vector<std::string>{"--images", (t / "frames").string(), "--intrinsics", "500,500,319.5,239.5",
                                         "--plugin", kPlugin, "--odometry-resize", "off", "--slam", "off"};
       },
       "work/trajectory.txt", 30.0, 5, false},
      {"scanner mode with SLAM on and debug output",
       [](const TempFolder& t) {
         // A missing scanner folder is an error for the host, so it is made before the run.
         fs::create_directories(t / "scan");
         return std::vector<std::string>{"--images", (t / "frames").string(), "--intrinsics", "500,500,320,240",
                                         "--plugin", kPacedPlugin, "--scanner", (t / "scan").string(), "--slam", "on",
                                         "--debug"};
       },
       "work/trajectory.txt", 30.0, 5, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so an intrinsics.txt written by one case cannot supply the
    // next one.
    TempFolder t;
    writeFrames(t / "frames", 5, cv::Size(640, 480));
    fs::create_directories(t / "work");
    // Must follow writeFrames: a case may write into "frames", and writeText does not create
    // folders.
    const std::vector<std::string> arguments = c.arguments(t);

    const RunResult run = runHost(arguments, t / "work");
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(summaryValue(run.out, "frames fed"), c.fed) << describe(run);
    // A summary without this line gives -1, which the comparison below rejects too.
    const long tracked = summaryValue(run.out, "frames tracked");
    // The first frame initialises the engine; the panning frames after it track.
    EXPECT_EQ(tracked, c.fed - 1) << describe(run);
    // Keyframes are made on tracked frames only.
    const long keyframes = summaryValue(run.out, "keyframes");
    // The lower bound also catches a missing keyframes line, which summaryValue reports as -1.
    EXPECT_TRUE(keyframes >= 0 && keyframes <= tracked) << describe(run);
    EXPECT_NE(run.out.find("trajectory: "), std::string::npos) << describe(run);

    expectWellFormedTrajectory(t / c.trajectory, c.rate, c.fed, c.name);
    // Only an upper bound, since frames tracked before the first keyframe have no line; the next
    // test checks the exact numbers.
    EXPECT_LE(static_cast<long>(lines(readText(t / c.trajectory)).size()), tracked);
    if (c.quiet) {
      EXPECT_FALSE(hasEventLine(run.out)) << describe(run);
    } else {
      expectWellFormedEventLines(run.out, c.fed, c.name);
    }
  }
}

// With SLAM on the plug-in repeats its initial record until its first
// keyframe is listed (after many more than five frames): those frames are
// counted, not written as poses. With SLAM off every tracked frame has a pose.
TEST(HostProgram, FramesTrackedBeforeTheFirstKeyframeGetNoTrajectoryLine) {
  for (const char* slam : {"on", "off"}) {
    SCOPED_TRACE(std::string("SLAM ") + slam);
    TempFolder t;
    writeFrames(t / "frames", 5, cv::Size(640, 480));
    fs::create_directories(t / "work");
    const RunResult run = runHost({"--images", (t / "frames").string(), "--intrinsics", "500,500,320,240", "--plugin",
                                   kPacedPlugin, "--slam", slam, "--quiet"},
                                  t / "work");
    ASSERT_EQ(run.status, 0) << describe(run);
    const long tracked = summaryValue(run.out, "frames tracked");
    // Without a tracked frame the comparisons below would say nothing about which frames get a
    // pose, so the test stops here.
    ASSERT_GT(tracked, 0) << describe(run);
    const long written = static_cast<long>(lines(readText(t / "work" / "trajectory.txt")).size());
    // slam is a char pointer; wrapping it in a string compares the text and not the addresses.
    if (std::string(slam) == "on") {
      // The key is compared as plain text, so its parentheses need no escaping, but it must match
      // the host's wording exactly.
      EXPECT_EQ(summaryValue(run.out, "tracked before the first keyframe (no pose written)"), tracked) << describe(run);
      EXPECT_EQ(written, 0);
    } else {
      // Here -1 is the wanted result: with SLAM off the summary must not contain this line at all.
      EXPECT_EQ(summaryValue(run.out, "tracked before the first keyframe (no pose written)"), -1) << describe(run);
      EXPECT_EQ(written, tracked);
    }
  }
}

TEST(HostProgram, RunsAVideoWithItsOwnFrameRate) {
  TempFolder t;
  const fs::path video = t / "clip.avi";
  {
    // This backend is built into OpenCV, so the fixture needs no external codec. The inner block
    // ends the writer's life before the host starts; its destructor completes the file, and a clip
    // still open could lack its index.
    cv::VideoWriter writer(video.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15.0,
                           cv::Size(640, 480));
    ASSERT_TRUE(writer.isOpened());
    // The frames must have exactly the size the writer was opened with.
    for (int i = 0; i < 4; ++i) writer.write(panningFrame(i, cv::Size(640, 480)));
  }
  fs::create_directories(t / "work");

  const RunResult run =
      runHost({"--video", video.string(), "--intrinsics", "500,500,320,240", "--plugin", kPlugin}, t / "work");
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(summaryValue(run.out, "frames fed"), 4) << describe(run);
  // No --fps is passed, so timestamps on a grid of 1/15 s can only come from the clip itself; the
  // default of 30 would put frame 1 at 0.5 on this scale.
  expectWellFormedTrajectory(t / "work" / "trajectory.txt", 15.0, 4, "video");
}

TEST(HostProgram, FeedsOnlyTheFramesOfAFolderAndWritesNothingButTheTrajectory) {
  TempFolder t;
  writeFrames(t / "frames", 3, cv::Size(640, 480));
  // This adds frame_000.jpg beside frame_000.png. Both count although they share a stem, which
  // makes 3 + 1 = 4 frames fed.
  writeFrames(t / "frames", 1, cv::Size(640, 480), ".jpg");
  writeText(t / "frames" / "intrinsics.txt", "500 500 320 240\n");
  writeText(t / "frames" / "notes.md", "not an image\n");
  // A rendered sequence keeps 16-bit depth maps next to its frames; they are not frames.
  const cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(5000));
  // The depth map is a valid PNG, so the extension alone cannot tell it from a frame; feeding it
  // would raise the count to 5.
  ASSERT_TRUE(cv::imwrite((t / "frames" / "depth_000000.png").string(), depth));
  fs::create_directories(t / "work");
  // Taken once "work" exists, so the trajectory is the only entry the run may add.
  const auto before = snapshot(t.path());

  const RunResult run = runHost({"--images", (t / "frames").string(), "--plugin", kPlugin}, t / "work");
  ASSERT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(summaryValue(run.out, "frames fed"), 4) << describe(run);

  auto after = snapshot(t.path());
  // erase returns how many entries it removed, so this both proves that the trajectory exists and
  // takes it out before the comparison.
  EXPECT_EQ(after.erase("work/trajectory.txt"), 1u) << "the trajectory is missing";
  EXPECT_TRUE(after == before) << "the run changed a file besides its trajectory";
}

// ---------------------------------------------------------------------------
// Failing runs

TEST(HostProgram, RejectsBadInputsWithAMessageAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const TempFolder&)> arguments;
    std::string message;  // a part of the standard error that names the problem
    // Most cases leave this at "work". The case about the trajectory in the image folder sets
    // "frames", so that the default trajectory path falls among the input images.
    std::string cwd = "work";
  };
  const auto withImages = [](const std::string& folder, std::vector<std::string> rest) {
    // Captured by value, because the returned function is called long after the parameters of
    // withImages are gone.
    return [folder, rest](const TempFolder& t) {
      std::vector<std::string> arguments = {"--images", (t / folder).string()};
      arguments.insert(arguments.end(), rest.begin(), rest.end());
      return arguments;
    };
  };
  const std::vector<std::string> goodIntrinsics = {"--intrinsics", "500,500,320,240", "--plugin", kPlugin};
  const auto intrinsics = [](const std::string& list) {
    return std::vector<std::string>{"--intrinsics", list, "--plugin", kPlugin};
  };
  const auto file = [](const TempFolder& t, const std::string& name) { return (t / name).string(); };
  // Good intrinsics and plug-in, then the option under test.
  const auto withGood = [&](std::vector<std::string> rest) {
    // rest is the lambda's own copy, so goodIntrinsics stays as it is for the other cases. The
    // good options go first and the one under test last.
    rest.insert(rest.begin(), goodIntrinsics.begin(), goodIntrinsics.end());
    return rest;
  };

  const std::vector<Case> cases = {
      {"missing image folder", withImages("no_such_folder", goodIntrinsics), "image folder not found"},
      {"folder without images", withImages("empty", goodIntrinsics), "no PNG, JPG, PGM or PPM images"},
      {"unreadable image", withImages("broken", goodIntrinsics), "cannot read image"},
      {"frames of different sizes", withImages("mixed", goodIntrinsics), "the sequence started with"},
      {"intrinsics that are not numbers", withImages("frames", intrinsics("500,abc,320,240")), "is not a number"},
      {"intrinsics with three numbers", withImages("frames", intrinsics("500,500,320")), "expected 4 numbers"},
      {"negative focal length", withImages("frames", intrinsics("-500,500,320,240")), "fx must be positive"},
      {"zero principal point", withImages("frames", intrinsics("500,500,0,240")), "cx must be positive"},
      {"non-finite intrinsics", withImages("frames", intrinsics("500,nan,320,240")), "not a finite number"},
      {"intrinsics file with three numbers",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics-file", file(t, "three.txt"),
                                         "--plugin", kPlugin};
       },
       "expected 4 numbers"},
      {"missing intrinsics file",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics-file", file(t, "none.txt")};
       },
       "cannot be read"},
      {"no intrinsics at all", withImages("frames", {"--plugin", kPlugin}), "no camera intrinsics"},
      {"missing plug-in", withImages("frames", {"--intrinsics", "500,500,320,240", "--plugin", "/no/such/plugin.so"}),
       "plug-in not found"},
      {"plug-in that is not a library",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics", "500,500,320,240",
                                         "--plugin", file(t, "fake.so")};
       },
       "cannot load plug-in"},
      {"library without the plug-in's exports",
       [&](const TempFolder& t) {
         // dladdr names the library that holds puts, normally the C library: a file that loads
         // properly but has none of the plug-in's functions. The zeroed struct leaves dli_fname
         // null if the lookup fails, and the fixed name is used then.
         Dl_info info{};
         dladdr(reinterpret_cast<void*>(&std::puts), &info);
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics", "500,500,320,240",
                                         "--plugin", info.dli_fname ? info.dli_fname : "libc"};
       },
       "does not export native_"},
      {"missing video",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--video", file(t, "none.avi"), "--intrinsics", "500,500,320,240"};
       },
       "video file not found"},
      {"unreadable video",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--video", file(t, "garbage.avi"), "--intrinsics", "500,500,320,240"};
       },
       "cannot read video"},
      {"missing scanner folder", withImages("frames", {"--intrinsics", "500,500,320,240", "--scanner", "/no/such"}),
       "scanner folder not found"},
      {"trajectory into the image folder", withImages("frames", goodIntrinsics),
       "refusing to write the trajectory into the input image folder", "frames"},
      {"trajectory in a missing folder",
       withImages("frames", {"--intrinsics", "500,500,320,240", "--trajectory", "/no/such/t.txt"}),
       "folder of the trajectory file not found"},
      {"two inputs",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--images", file(t, "frames"), "--video", file(t, "garbage.avi")};
       },
       "exactly one input"},
      {"unknown option", withImages("frames", {"--colour", "blue"}), "unknown argument '--colour'"},
      {"bad frame limit", withImages("frames", {"--max-frames", "0"}), "--max-frames needs a positive"},
      {"missing marker image", withImages("frames", {"--intrinsics", "500,500,320,240", "--marker", "/no/such.png"}),
       "marker image not found: /no/such.png"},
      {"unreadable marker image",
       [&](const TempFolder& t) {
         // The file exists and ends in .png but holds plain text, so the message has to be about
         // reading it, not about finding it.
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics", "500,500,320,240",
                                         "--plugin", kPlugin, "--marker", file(t, "broken/frame_001.png")};
       },
       "cannot read marker image"},
      {"marker image that is a folder", withImages("frames", {"--intrinsics", "500,500,320,240", "--marker", "."}),
       "marker image not found"},
      {"cloud marker without the .yaml ending",
       [&](const TempFolder& t) {
         // three.txt exists, so only its ending can be what the host objects to.
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics", "500,500,320,240",
                                         "--cloud-marker", file(t, "three.txt")};
       },
       "cloud marker file must end in .yaml"},
      {"missing cloud marker",
       withImages("frames", {"--intrinsics", "500,500,320,240", "--cloud-marker", "/no/such/marker.yaml"}),
       "cloud marker file not found"},
      {"image and cloud marker together",
       withImages("frames", {"--marker", "a.png", "--cloud-marker", "b.yaml"}),
       "give --marker or --cloud-marker, not both"},
      {"marker pose type out of range", withImages("frames", {"--marker-pose-type", "3"}),
       "--marker-pose-type must be 1 or 2, not '3'"},
      {"marker pose type that is not a number", withImages("frames", {"--marker-pose-type=two"}),
       "--marker-pose-type must be 1 or 2, not 'two'"},
      {"intrinsics file that is a device",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics-file", "/dev/zero",
                                         "--plugin", kPlugin};
       },
       "intrinsics file /dev/zero: not a regular file"},
      {"folder intrinsics.txt linked to a device", withImages("zero_intrinsics", {"--plugin", kPlugin}),
       "intrinsics.txt: not a regular file"},
      {"intrinsics file larger than one line can be",
       [&](const TempFolder& t) {
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics-file", file(t, "huge.txt"),
                                         "--plugin", kPlugin};
       },
       "larger than 4096 bytes"},
      {"voxel divisions above the plug-in's bound", withImages("frames", withGood({"--voxel", "2001,0"})),
       "--voxel needs divisions,minPoints (divisions 1 to 2000"},
      {"no voxel divisions", withImages("frames", withGood({"--voxel", "0,2"})), "--voxel needs divisions,minPoints"},
      {"a frame rate no camera has, in real time", withImages("frames", withGood({"--fps", "1e-9", "--realtime"})),
       "--fps needs a frame rate of 0.1 to 1000 frames per second, not '1e-9'"},
      {"a frame rate above any camera's", withImages("frames", withGood({"--fps", "1e9"})),
       "--fps needs a frame rate of 0.1 to 1000"},
      {"frames of one pixel", withImages("one_pixel", goodIntrinsics),
       "frame_000.png is 1x1 pixels; the plug-in tracks frames whose sides lie within 16 to 4096 pixels"},
      {"frames wider than the plug-in takes", withImages("too_wide", goodIntrinsics),
       "frame_000.png is 4097x16 pixels"},
      {"frames none of which can be tracked", withImages("flat", goodIntrinsics), "no frame could be tracked"},
      {"odometry resize neither on nor off", withImages("frames", {"--odometry-resize", "half"}),
       "--odometry-resize must be on or off, not 'half'"},
      {"trajectory over the marker image",
       [&](const TempFolder& t) {
         // The marker is a valid image and both options name the same path, so the run would
         // destroy its own input if it went ahead.
         return std::vector<std::string>{"--images", file(t, "frames"), "--intrinsics", "500,500,320,240",
                                         "--plugin", kPlugin, "--marker", file(t, "marker.png"),
                                         "--trajectory", file(t, "marker.png")};
       },
       "refusing to overwrite input file"},
  };

  // All cases share this one tree, which works because no failing run may change it.
  TempFolder t;
  writeFrames(t / "frames", 2, cv::Size(64, 48));
  fs::create_directories(t / "empty");
  writeText(t / "empty" / "readme.txt", "no images here\n");
  writeFrames(t / "broken", 1, cv::Size(64, 48));
  // The first frame of this folder is good, so the error comes from the second one, and a sequence
  // that fails after its start must leave no trajectory either.
  writeText(t / "broken" / "frame_001.png", "this is not a PNG file");
  writeFrames(t / "mixed", 1, cv::Size(64, 48));
  // The folder's first frame is 64x48 and this one 32x32, a size that is within the accepted
  // range, so only the change of size is wrong.
  ASSERT_TRUE(cv::imwrite((t / "mixed" / "frame_001.png").string(), cv::Mat(32, 32, CV_8UC3, cv::Scalar(9, 9, 9))));
  writeText(t / "three.txt", "500 500 320\n");
  ASSERT_TRUE(cv::imwrite((t / "marker.png").string(), panningFrame(0, cv::Size(64, 48))));
  writeText(t / "fake.so", "not a shared library\n");
  writeText(t / "garbage.avi", "not a video at all, just some text that no decoder accepts\n");
  writeFrames(t / "zero_intrinsics", 2, cv::Size(64, 48));
  fs::create_symlink("/dev/zero", t / "zero_intrinsics" / "intrinsics.txt");
  // The four numbers are valid and the file has 15 + 5000 + 1 = 5016 bytes, so its size alone
  // breaks the limit of 4096.
  writeText(t / "huge.txt", "500 500 320 240" + std::string(5000, ' ') + "\n");
  writeFrames(t / "one_pixel", 2, cv::Size(1, 1));
  // 4097 is one pixel above the upper bound and 16 is exactly the lower one, so only the width is
  // out of range.
  writeFrames(t / "too_wide", 2, cv::Size(4097, 16));
  // 640x480 is the size the successful runs use, which leaves the missing texture as the only
  // reason for failure.
  writeFlatFrames(t / "flat", 3, cv::Size(640, 480));
  fs::create_directories(t / "work");
  // Taken after the last fixture is written; anything created later would look like a change made
  // by the host.
  const auto before = snapshot(t.path());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = runHost(c.arguments(t), t / c.cwd);
    // runProgram reports a signal as a negative number, so a crash or a run ended by the alarm
    // fails here; only a regular non-zero exit passes.
    EXPECT_GT(run.status, 0) << describe(run);
    // Checking the text keeps a case from passing for another reason. A host that could not be
    // started exits with 127 but leaves its error output empty, and so fails here.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << "expected '" << c.message << "'\n" << describe(run);
    // Compared after every case and not once at the end, so a stray file is first reported under
    // the case that wrote it.
    EXPECT_TRUE(snapshot(t.path()) == before) << "a failed run wrote or changed a file";
  }
}

}  // namespace
