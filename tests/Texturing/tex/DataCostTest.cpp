// Data costs and view selection on a rendered cube seen by five cameras
// (±X, ±Z, +Y; −Y unseen), with and without an occluding box, checked
// against the scene's known geometry; and the post-processing arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Texturing/src/graph/AdjacencyGraph.h"
#include "Texturing/src/selection/DataCostCalculation.h"
#include "Texturing/src/selection/ViewSelection.h"
#include "Texturing/src/views/TextureViewGeneration.h"
#include "Texturing/tex/CubeScene.h"
#include "ivm/image_io.h"
#include "ivm/mesh_info.h"
#include "support/ConsoleCapture.h"
#include "support/TempFolder.h"
#include "util/exception.h"

namespace {

using tex_test::Box;

// Renders boxes of known geometry from five cameras, loads the images as texture views, and checks
// the cost table and the selected views against what the geometry demands. One helper writes and
// loads the views and builds the mesh, a second fills a table with one column per face and one row
// per view, and others work out which camera faces a side or whether a box blocks a line of sight.
// View numbers and camera numbers must agree throughout, since expectations come from the cameras
// and results from the views. The later tests feed small hand-made inputs to single steps.
constexpr int kWidth = 320, kHeight = 240;
constexpr int kGrid = 4;  // 12·4² = 192 cube faces
// Each side is 2 units long, so a grid of 4 gives quads of 0.5.
const Box kCube{math::Vec3f(-1, -1, -1), math::Vec3f(1, 1, 1)};
// Between the +X camera and the +X side.
const Box kOccluder{math::Vec3f(3.6f, -0.2f, 1.4f), math::Vec3f(3.9f, 0.2f, 1.75f)};

// The image files are read again when costs are calculated, so the temporary folder has to outlive
// this object.
struct Scene {
  ivm::TriangleMesh::Ptr mesh;
  std::vector<tex::TextureView> views;
  std::vector<tex_test::CubeCamera> cameras;
  std::string loading_console;
};

// Renders the views of the boxes into folder and loads them back through
// the view loader.
Scene make_scene(const kestor_test::TempFolder& folder, const std::vector<Box>& boxes) {
  Scene scene;
  scene.cameras = tex_test::cube_cameras();
  for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
    const std::string base = folder.file("frame-" + std::to_string(i));
    // The camera file and the image share a base name, by which the loader pairs them.
    tex_test::write_cam_file(base + ".cam", scene.cameras[i].camera);
    // This view serves only to give the renderer its matrices and size; the image file it names is
    // written on the next line.
    const tex::TextureView view(i, scene.cameras[i].camera, base + ".jpg", kWidth, kHeight);
    // Quality 100 keeps the compressed image close to the rendered checkerboard.
    ivm::image::save_jpg_file(tex_test::render(view, boxes, 0.1f), base + ".jpg", 100);
  }
  {
    kestor_test::ConsoleCapture capture;
    tex::generate_texture_views(folder.str() + "/", &scene.views, kWidth, kHeight);
    scene.loading_console = capture.text();
  }
  // The mesh holds the same boxes as the images, so an occluder in the pictures is also an
  // obstacle in the geometry.
  scene.mesh = tex_test::box_mesh(boxes, kGrid);
  return scene;
}

// The table must be sized before the calculation: three indices make one face, and each view gets
// a row.
tex::DataCosts costs_of(Scene* scene, const tex::Settings& settings, std::string* console = nullptr) {
  tex::DataCosts costs(static_cast<std::uint32_t>(scene->mesh->get_faces().size() / 3),
                       static_cast<std::uint16_t>(scene->views.size()));
  kestor_test::ConsoleCapture capture;
  tex::calculate_data_costs(scene->mesh, &scene->views, settings, &costs);
  // The text has to be fetched while the capture still exists.
  if (console != nullptr) *console = capture.text();
  return costs;
}

math::Vec3f face_centre(const ivm::TriangleMesh& mesh, std::size_t f) {
  const auto& v = mesh.get_vertices();
  const auto& idx = mesh.get_faces();
  return (v[idx[3 * f]] + v[idx[3 * f + 1]] + v[idx[3 * f + 2]]) / 3.0f;
}

// The view whose camera faces the side of the face, or -1 for −Y.
int frontal_view(const Scene& scene, std::size_t f) {
  // Box normals lie along the axes, so the dot product is about 1, 0 or −1 and the threshold
  // leaves no doubtful case.
  const math::Vec3f& n = scene.mesh->get_face_normals()[f];
  for (std::size_t v = 0; v < scene.cameras.size(); ++v) {
    if (scene.cameras[v].normal.dot(n) > 0.99f) return static_cast<int>(v);
  }
  return -1;
}

// Whether the segment from p to q passes through the box (slab test in double).
bool segment_hits_box(const math::Vec3f& p, const math::Vec3f& q, const Box& box, double margin) {
  // The parameter runs from 0 at p to 1 at q, and each axis narrows the part of the segment inside
  // the box. For a segment from 0 to 10 and a box from 3 to 4 along one axis, 0.3 to 0.4 remains;
  // an empty range means a miss.
  double t0 = 0, t1 = 1;
  for (int k = 0; k < 3; ++k) {
    const double d = double(q[k]) - p[k];
    // A positive margin enlarges the box on all sides, a negative one shrinks it.
    double a = (box.lo[k] - margin - p[k]) / d, b = (box.hi[k] + margin - p[k]) / d;
    // When the segment runs towards smaller coordinates it meets the upper bound first, so the two
    // are put in order.
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Progress lines start by wiping the console line.
    const std::size_t start = line.find_last_of('\r');
    // Keeps what follows the last carriage return: "50%\r\tdone" becomes "\tdone".
    lines.push_back(start == std::string::npos ? line : line.substr(start + 1));
  }
  return lines;
}

TEST(DataCosts, CubeSeenByFiveCameras) {
  kestor_test::TempFolder folder;
  Scene scene = make_scene(folder, {kCube});
  ASSERT_EQ(scene.views.size(), 5u);
  std::string console;
  const tex::DataCosts costs = costs_of(&scene, tex::Settings(), &console);

  const std::vector<std::string> lines = lines_of(console);
  ASSERT_EQ(lines.size(), 5u) << console;
  // Only the start of the line is compared because the time taken differs from run to run.
  EXPECT_EQ(lines[0].rfind("\tBuilding collision model 100%... done. (Took ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("\tCalculating face qualities 100%... done. (Took ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("\tPostprocessing face infos 100%... done. (Took ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("\tMaximum quality of a face within an image: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("\tClamping qualities to ", 0), 0u) << lines[4];
  // The expected ending is 22 characters long, and the number before it is left open.
  EXPECT_EQ(lines[4].substr(lines[4].size() - 22), " within normalization.") << lines[4];

  int oblique_entries = 0;
  for (std::uint32_t f = 0; f < costs.cols(); ++f) {
    const int frontal = frontal_view(scene, f);
    const tex::DataCosts::Column& column = costs.col(f);
    if (frontal < 0) {
      EXPECT_TRUE(column.empty()) << "face " << f << " on the unseen side";
      continue;
    }
    std::set<int> seen;
    // A cost of −1 marks a missing frontal entry. The other start value lies above the largest
    // allowed cost of 1e7, so a face seen by its frontal view alone still passes the comparison
    // below.
    float frontal_cost = -1.0f, best_other = 2e7f;
    const math::Vec3f centre = face_centre(*scene.mesh, f);
    const math::Vec3f& normal = scene.mesh->get_face_normals()[f];
    for (const auto& entry : column) {
      // The insertion reports false for a view already met, so each view may appear once per face.
      EXPECT_TRUE(seen.insert(entry.first).second) << "face " << f << ": two entries of view " << entry.first;
      EXPECT_GE(entry.second, 0.0f);
      EXPECT_LE(entry.second, 1e7f);
      const math::Vec3f to_camera = scene.views[entry.first].get_pos() - centre;
      // A positive dot product means that the camera is in front of the face's plane.
      EXPECT_GT(to_camera.dot(normal), 0.0f) << "face " << f << ": entry of view " << entry.first
                                             << " behind the face";
      if (static_cast<int>(entry.first) == frontal) {
        frontal_cost = entry.second;
      } else {
        best_other = std::min(best_other, entry.second);
        ++oblique_entries;
      }
    }
    ASSERT_GE(frontal_cost, 0.0f) << "face " << f << " has no entry of its frontal view " << frontal;
    // Lower cost is better, so the camera facing the side has to beat every tilted one.
    EXPECT_LT(frontal_cost, best_other) << "face " << f;
  }
  EXPECT_GT(oblique_entries, 20) << "the tilted cameras also see neighbouring sides";

  // View selection: every side its frontal camera, −Y nothing.
  ivm::MeshInfo info(scene.mesh);
  // The graph has one node per face, in the same numbering as the columns of the table.
  UniGraph graph(costs.cols());
  std::string selection;
  {
    kestor_test::ConsoleCapture capture;
    tex::build_adjacency_graph(scene.mesh, info, &graph);
    // The chosen views are stored as labels in the graph, which are read at the end of this test.
    tex::view_selection(costs, &graph, tex::Settings());
    selection = capture.text();
  }
  // The lines of the steps from views to labels, in order.
  // (The pipeline builds the graph before the data costs.)
  const std::vector<std::string> graph_and_selection = lines_of(selection);
  ASSERT_EQ(graph_and_selection.size(), 3u) << selection;
  std::vector<std::string> all = lines_of(scene.loading_console);
  // The two graph lines go before the five cost lines, and the line about unseen faces goes last:
  // 1 + 2 + 5 + 1 = 9 lines.
  all.insert(all.end(), graph_and_selection.begin(), graph_and_selection.begin() + 2);
  const std::vector<std::string> cost_lines = lines_of(console);
  all.insert(all.end(), cost_lines.begin(), cost_lines.end());
  all.push_back(graph_and_selection[2]);
  const std::vector<std::string> expected_prefixes = {
      "\tLoading 100%... done. (Took ",
      "\tAdding edges 100%... done. (Took ",
      "\t" + std::to_string(graph.num_edges()) + " total edges.",
      "\tBuilding collision model 100%... done. (Took ",
      "\tCalculating face qualities 100%... done. (Took ",
      "\tPostprocessing face infos 100%... done. (Took ",
      "\tMaximum quality of a face within an image: ",
      "\tClamping qualities to ",
      "\t" + std::to_string(2 * kGrid * kGrid) + " faces have not been seen by a view.",
  };
  ASSERT_EQ(all.size(), expected_prefixes.size()) << scene.loading_console << selection << console;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].rfind(expected_prefixes[i], 0), 0u) << "line " << i << ": " << all[i];
  }
  // A closed cube: every face has three edge neighbours.
  EXPECT_EQ(graph.num_edges(), 3u * costs.cols() / 2);
  for (std::uint32_t f = 0; f < costs.cols(); ++f) {
    // Labels are view numbers plus one, and 0 means no view; the −1 for an unseen face therefore
    // becomes 0.
    EXPECT_EQ(graph.get_label(f), static_cast<std::uint64_t>(frontal_view(scene, f) + 1)) << "face " << f;
  }
}

TEST(DataCosts, AnOccludingBoxRemovesTheEntriesOfTheFacesItHides) {
  kestor_test::TempFolder folder;
  Scene scene = make_scene(folder, {kCube, kOccluder});
  const tex::DataCosts costs = costs_of(&scene, tex::Settings());
  tex::Settings no_test;
  no_test.geometric_visibility_test = false;
  // The second table, made without the visibility test, shows that missing entries are due to that
  // test and not to the viewing angle.
  const tex::DataCosts unchecked = costs_of(&scene, no_test);

  const math::Vec3f camera = scene.views[0].get_pos();
  const auto& v = scene.mesh->get_vertices();
  const auto& idx = scene.mesh->get_faces();
  int hidden = 0, clear = 0;
  // The cube was added to the mesh first, so its 192 faces come before those of the occluder.
  for (std::uint32_t f = 0; f < 12 * kGrid * kGrid; ++f) {
    if (frontal_view(scene, f) != 0) continue;
    auto has_view0 = [f](const tex::DataCosts& table) {
      for (const auto& e : table.col(f)) {
        if (e.first == 0) return true;
      }
      return false;
    };
    // The two counts use a slightly shrunken and a slightly enlarged box. A corner whose line of
    // sight grazes the occluder's edge counts in neither, so rounding cannot decide the test.
    int blocked = 0, free = 0;
    for (int k = 0; k < 3; ++k) {
      const math::Vec3f& corner = v[idx[3 * f + k]];
      blocked += segment_hits_box(corner, camera, kOccluder, -1e-3) ? 1 : 0;
      free += segment_hits_box(corner, camera, kOccluder, 1e-3) ? 0 : 1;
    }
    // One hidden corner is enough to lose the entry. A face with no blocked corner but a grazing
    // one is not judged at all.
    if (blocked > 0) {
      EXPECT_FALSE(has_view0(costs)) << "face " << f << " is hidden from the +X camera";
      EXPECT_TRUE(has_view0(unchecked)) << "face " << f << " without the visibility test";
      ++hidden;
    } else if (free == 3) {
      EXPECT_TRUE(has_view0(costs)) << "face " << f << " is in clear view of the +X camera";
      ++clear;
    }
  }
  // Without these minimums the test would pass even if no face had been checked.
  EXPECT_GT(hidden, 3);
  EXPECT_GT(clear, 3);
}

// The table entry by entry, values compared as bits.
void expect_same_table(const tex::DataCosts& a, const tex::DataCosts& b, const std::string& what) {
  // The sizes must match before the loops index both tables. A failed ASSERT leaves only this
  // function, and the calling test goes on.
  ASSERT_EQ(a.cols(), b.cols()) << what;
  ASSERT_EQ(a.rows(), b.rows()) << what;
  ASSERT_EQ(a.get_nnz(), b.get_nnz()) << what;
  // Comparing bits also tells 0 from −0, which the equality of floats does not.
  auto bits = [](float value) {
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    return word;
  };
  for (std::uint32_t c = 0; c < a.cols(); ++c) {
    ASSERT_EQ(a.col(c).size(), b.col(c).size()) << what << ", face " << c;
    for (std::size_t i = 0; i < a.col(c).size(); ++i) {
      EXPECT_EQ(a.col(c)[i].first, b.col(c)[i].first) << what << ", face " << c << ", entry " << i;
      EXPECT_EQ(bits(a.col(c)[i].second), bits(b.col(c)[i].second)) << what << ", face " << c << ", entry " << i;
    }
  }
  // The table can be read by face and by view; the second reading has its own entry order, so it
  // is compared too.
  for (std::uint16_t r = 0; r < a.rows(); ++r) {
    ASSERT_EQ(a.row(r).size(), b.row(r).size()) << what << ", view " << r;
    for (std::size_t i = 0; i < a.row(r).size(); ++i) {
      EXPECT_EQ(a.row(r)[i].first, b.row(r)[i].first) << what << ", view " << r << ", entry " << i;
      EXPECT_EQ(bits(a.row(r)[i].second), bits(b.row(r)[i].second)) << what << ", view " << r << ", entry " << i;
    }
  }
}

TEST(DataCosts, TheTableDoesNotDependOnTheThreadCount) {
  kestor_test::TempFolder folder;
  Scene scene = make_scene(folder, {kCube, kOccluder});
  // A finer mesh of the same boxes gives 2 · 12 · 12² = 3456 faces to share out, while the
  // rendered images stay valid.
  scene.mesh = tex_test::box_mesh({kCube, kOccluder}, 12);
  tex::Settings area;
  area.data_term = 0;
  tex::Settings damped;
  damped.outlier_removal = 1;
  tex::Settings clamped;
  clamped.outlier_removal = 2;
  clamped.geometric_visibility_test = false;
  const std::pair<const char*, tex::Settings> settings[] = {
      {"defaults", tex::Settings()}, {"area term", area}, {"damped outliers", damped}, {"clamped outliers", clamped}};
  const std::uint32_t faces = static_cast<std::uint32_t>(scene.mesh->get_faces().size() / 3);
  for (const auto& entry : settings) {
    const char* name = entry.first;
    const tex::Settings& setting = entry.second;
    // Every call fills a new table, so no result of an earlier thread count can remain in it.
    auto table = [&](unsigned threads) {
      tex::DataCosts costs(faces, static_cast<std::uint16_t>(scene.views.size()));
      kestor_test::ConsoleCapture capture;
      tex::calculate_data_costs(scene.mesh, &scene.views, setting, &costs, threads);
      return costs;
    };
    const tex::DataCosts one = table(1);
    // At least half as many entries as faces are required, so that equality is not shown on nearly
    // empty tables.
    EXPECT_GT(one.get_nnz(), faces / 2) << name;
    // The counts include 16, more than the five views, and 0, which must give the same table as
    // well.
    for (unsigned threads : {2u, 3u, 16u, 0u}) {
      expect_same_table(one, table(threads), std::string(name) + ", " + std::to_string(threads) + " threads");
    }
  }
}

TEST(DataCosts, AViewThatCannotBeReadFailsOnAnyThreadCount) {
  kestor_test::TempFolder folder;
  Scene scene = make_scene(folder, {kCube});
  // The file goes missing after the views were loaded, so the failure arises when the cost
  // calculation reads the image.
  std::remove(folder.file("frame-2.jpg").c_str());
  const std::uint32_t faces = static_cast<std::uint32_t>(scene.mesh->get_faces().size() / 3);
  for (unsigned threads : {1u, 2u, 16u}) {
    tex::DataCosts costs(faces, static_cast<std::uint16_t>(scene.views.size()));
    kestor_test::ConsoleCapture capture;
    // The error has to reach the caller as this exception type also when several threads do the
    // work.
    EXPECT_THROW(tex::calculate_data_costs(scene.mesh, &scene.views, tex::Settings(), &costs, threads),
                 util::Exception)
        << threads << " threads";
  }
}

TEST(DataCosts, CostsFollowTheQualityPercentile) {
  // Two views of face 0 with qualities 2 and 4; the percentile is 4.
  tex::FaceProjectionInfos infos(2);
  // View 1 is entered before view 0 so that the sorting by view becomes visible in the result.
  infos[0].push_back({1, 4.0f, math::Vec3f()});
  infos[0].push_back({0, 2.0f, math::Vec3f()});
  tex::DataCosts costs(2, 2);
  kestor_test::ConsoleCapture capture;
  tex::postprocess_face_infos(tex::Settings(), &infos, &costs);
  // The cost is (1 − quality / percentile) · 1e7: quality 2 gives (1 − 0.5) · 1e7 = 5e6, and
  // quality 4 gives 0.
  EXPECT_EQ(costs.col(0), (tex::DataCosts::Column{{0, 5e6f}, {1, 0.0f}})) << "sorted by view";
  EXPECT_TRUE(costs.col(1).empty());
  // The step empties its input, so the infos cannot be used afterwards.
  EXPECT_TRUE(infos[0].empty());
  EXPECT_NE(capture.text().find("\tMaximum quality of a face within an image: 4\n\tClamping qualities to 4 within "
                                "normalization.\n"),
            std::string::npos)
      << capture.text();
}

TEST(DataCosts, NoFaceSeenWritesNoCost) {
  tex::FaceProjectionInfos infos(3);
  tex::DataCosts costs(3, 1);
  kestor_test::ConsoleCapture capture;
  tex::postprocess_face_infos(tex::Settings(), &infos, &costs);
  // With no infos the percentile is 0; the table must stay empty and the console still gets both
  // values.
  EXPECT_EQ(costs.get_nnz(), 0u);
  EXPECT_NE(capture.text().find("within an image: 0\n\tClamping qualities to 0 within"), std::string::npos)
      << capture.text();
}

TEST(DataCosts, PhotometricOutlierDetection) {
  // Gives every colour its own view number and quality 1, so any change by the detection shows up
  // in the quality.
  auto infos_of = [](const std::vector<math::Vec3f>& colours) {
    std::vector<tex::FaceProjectionInfo> infos;
    for (std::size_t i = 0; i < colours.size(); ++i) infos.push_back({std::uint16_t(i), 1.0f, colours[i]});
    return infos;
  };
  tex::Settings clamp;
  clamp.outlier_removal = 2;
  // Three colours: too few, nothing changes.
  std::vector<tex::FaceProjectionInfo> three = infos_of({{0.1f, 0.5f, 0.5f}, {0.9f, 0.4f, 0.6f}, {0.5f, 0.5f, 0.5f}});
  // The return value is false when there are too few colours to judge, and the qualities stay as
  // they were.
  EXPECT_FALSE(tex::photometric_outlier_detection(&three, clamp));
  for (const auto& info : three) EXPECT_EQ(info.quality, 1.0f);
  // Nearly equal colours: every covariance entry is tiny, nothing changes.
  std::vector<tex::FaceProjectionInfo> equal =
      infos_of({{0.5f, 0.5f, 0.5f}, {0.501f, 0.5f, 0.5f}, {0.5f, 0.502f, 0.5f}, {0.5f, 0.5f, 0.501f}});
  // Differences of 0.001 to 0.002 give variances of at most about 1e-6. The result is true here,
  // since agreement is not a failure.
  EXPECT_TRUE(tex::photometric_outlier_detection(&equal, clamp));
  for (const auto& info : equal) EXPECT_EQ(info.quality, 1.0f);
  // Off: always true and unchanged.
  EXPECT_TRUE(tex::photometric_outlier_detection(&three, tex::Settings()));
}

TEST(DataCosts, RefusesInconsistentInput) {
  ivm::TriangleMesh::Ptr mesh = tex_test::box_mesh({kCube}, 1);
  std::vector<tex::TextureView> views;
  // The mesh has 12 faces, so a table of 5 columns does not fit it.
  tex::DataCosts wrong(5, 0);
  EXPECT_THROW(tex::calculate_data_costs(mesh, &views, tex::Settings(), &wrong), std::invalid_argument);
  // This table has the right size, so the next refusal can only come from the missing normals.
  tex::DataCosts costs(12, 0);
  mesh->get_face_normals().clear();
  EXPECT_THROW(tex::calculate_data_costs(mesh, &views, tex::Settings(), &costs), std::invalid_argument);
  // The normals are restored first; otherwise their absence would hide the bad index.
  mesh->ensure_normals(true, false);
  // Entry 4 belongs to face 1. The cube has the 8 vertices 0 to 7, so index 99 points to none of
  // them.
  mesh->get_faces()[4] = 99;
  EXPECT_THROW(tex::calculate_data_costs(mesh, &views, tex::Settings(), &costs), util::Exception);
}

TEST(DataCosts, MultiGaussUnnormalized) {
  // The difference is (1, 0, 2), so the middle weight of 5 has no effect. A normalized density
  // would carry a further factor and miss the expected value.
  Eigen::Matrix<double, 1, 3> x(1.0, 2.0, 3.0), mu(0.0, 2.0, 1.0);
  const Eigen::Matrix3d inv = Eigen::Vector3d(2.0, 5.0, 0.5).asDiagonal();
  // exp(−0.5 · (1·2 + 0 + 4·0.5)) = exp(−2).
  EXPECT_DOUBLE_EQ(tex::multi_gauss_unnormalized(x, mu, inv), std::exp(-2.0));
}

}  // namespace
