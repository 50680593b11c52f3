/*
 * Rates how well each view shows each face and turns the ratings into costs. Views are projected
 * in parallel, each into its own record list, and the lists are then regrouped by face on the
 * calling thread. Post-processing works face by face to weed out views with deviating colours,
 * then over the whole mesh to find one normalisation value, and finally writes the table and frees
 * the records. That value depends on all qualities, so no cost can be written before the last face
 * has been filtered.
 */
#include "Texturing/src/selection/DataCostCalculation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <Eigen/LU>

#include "Texturing/src/Histogram.h"
#include "Texturing/src/ProgressCounter.h"
#include "coldet/CollisionModel3D.h"
#include "ivm/image_tools.h"
#include "kestor/Console.h"

namespace tex {
namespace {

// Faces seen more obliquely than 75 degrees are not used.
constexpr double kMaxViewingAngle = 1.3089969389957472;
// Visibility rays start this fraction of the corner-to-camera distance off
// the corner, so the corner's own faces do not hide it.
constexpr float kRayStartFraction = 1e-4f;
// The percentile is read from a histogram instead of sorted qualities; each bin spans 1/10000 of
// the largest quality.
constexpr std::size_t kHistogramBins = 10000;
constexpr float kNormalizationPercentile = 0.995f;
constexpr float kCostScale = 1e7f;
// View numbers are stored in 16 bits; with this limit the highest index is 65534.
constexpr std::size_t kMaxViews = 65535;

// Outlier detection.
constexpr double kGaussThreshold = 6e-3;
// Compared with each entry of the covariance; on the diagonal it corresponds to a standard
// deviation of about 0.022.
constexpr double kMinCovariance = 5e-4;
constexpr int kOutlierIterations = 10;
// The covariance of n colours has rank n - 1 at most, so fewer than 4 can never give an invertible
// 3 x 3 matrix.
constexpr int kMinColors = 4;

Eigen::Matrix<double, 1, 3> to_row(const math::Vec3f& v) { return {double(v[0]), double(v[1]), double(v[2])}; }

// What one view contributes: a record for each face it may texture, in face
// order.
using ViewRecords = std::vector<std::pair<std::size_t, FaceProjectionInfo>>;

// Loads view j's image, masks and gradient, appends its records and
// releases them again. A view whose image cannot be used contributes none.
void project_view(const ivm::TriangleMesh& mesh, std::uint16_t j, coldet::CollisionModel3D* model,
                  const Settings& settings, TextureView* texture_view, ViewRecords* records) {
  const std::vector<unsigned int>& faces = mesh.get_faces();
  const std::vector<math::Vec3f>& vertices = mesh.get_vertices();
  const std::vector<math::Vec3f>& face_normals = mesh.get_face_normals();
  const std::size_t num_faces = faces.size() / 3;
  TextureView& view = *texture_view;
  if (!view.load_image()) return;
  view.generate_validity_mask();
  // The gradient magnitude is released at the end under the same condition, so the two tests must
  // stay in step.
  if (settings.data_term == 1) {
    view.generate_gradient_magnitude();
    view.erode_validity_mask();
  }
  const math::Vec3f& view_pos = view.get_pos();
  const math::Vec3f& viewing_direction = view.get_viewing_direction();

  for (std::size_t f = 0; f < num_faces; ++f) {
    const math::Vec3f& v1 = vertices[faces[3 * f]];
    const math::Vec3f& v2 = vertices[faces[3 * f + 1]];
    const math::Vec3f& v3 = vertices[faces[3 * f + 2]];
    const math::Vec3f& normal = face_normals[f];
    const math::Vec3f face_center = (v1 + v2 + v3) / 3.0f;

    const math::Vec3f view_to_face = (face_center - view_pos).normalized();
    const math::Vec3f face_to_view = (view_pos - face_center).normalized();
    // Both vectors must have unit length for this to be a cosine. 75 degrees corresponds to about
    // 0.259. Rounding can lift the value slightly above 1 for a face seen head-on; acos then
    // yields NaN, the comparison below is false and the face is kept.
    const float cos_angle = face_to_view.dot(normal);
    if (cos_angle < 0.0f) continue;  // back-facing
    if (viewing_direction.dot(view_to_face) < 0.0f) continue;  // behind the camera
    if (static_cast<double>(std::acos(cos_angle)) > kMaxViewingAngle) continue;  // too oblique

    // All three corners have to project onto valid pixels; a face that is partly outside is
    // dropped for this view.
    if (!view.valid_pixel(view.get_pixel_coords(v1)) || !view.valid_pixel(view.get_pixel_coords(v2)) ||
        !view.valid_pixel(view.get_pixel_coords(v3))) {
      continue;
    }

    // The model is null when the geometric visibility test is switched off. One hidden corner is
    // enough to reject the face.
    if (model != nullptr) {
      bool occluded = false;
      for (const math::Vec3f* corner : {&v1, &v2, &v3}) {
        math::Vec3f dir = view_pos - *corner;
        // The distance is taken before normalising. With a unit direction the ray limits are
        // lengths in mesh units: at distance 5 the ray runs from 0.0005 to 5, so geometry behind
        // the camera does not count as an occluder.
        const float dist = std::sqrt(dir.square_norm());
        dir.normalize();
        if (model->rayCollision(corner->begin(), dir.begin(), false, kRayStartFraction * dist, dist)) {
          occluded = true;
          break;
        }
      }
      if (occluded) continue;
    }

    FaceProjectionInfo info;
    info.view_id = j;
    view.get_face_info(v1, v2, v3, &info, settings);
    // A quality of zero means the view has nothing to offer, so no record is made and the pair
    // gets no table entry.
    if (info.quality == 0.0f) continue;
    // The outlier detection later compares these mean colours, so its thresholds apply to YCbCr
    // values.
    ivm::image::color_rgb_to_ycbcr(info.mean_color.begin());
    records->emplace_back(f, info);
  }

  view.release_image();
  view.release_validity_mask();
  if (settings.data_term == 1) view.release_gradient_magnitude();
}

// Runs work(j) for every j < count on num_threads threads (0: one per
// core), each taking the next j when it is done with one. Every j writes
// only its own results, so they do not depend on the threads. The first
// failure (by j) is rethrown once all threads have stopped; no j is started
// after a failure.
void run_over_views(std::size_t count, unsigned num_threads, const std::function<void(std::size_t)>& work) {
  // hardware_concurrency may return 0 when the number of cores is unknown, hence the lower bound
  // of 1.
  if (num_threads == 0) num_threads = std::max(1u, std::thread::hardware_concurrency());
  // Three views on eight cores use three threads. With no views this is 0 and the serial loop
  // below does nothing.
  const std::size_t threads = std::min<std::size_t>(num_threads, count);
  if (threads <= 1) {
    for (std::size_t j = 0; j < count; ++j) work(j);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(count);
  auto worker = [&]() {
    // The atomic increment hands each index to exactly one worker. The failure flag is checked
    // before every start, while work already running on other threads is finished.
    for (std::size_t j = next++; j < count && !failed; j = next++) {
      try {
        work(j);
      } catch (...) {
        // An exception leaving a thread function would end the program, so it is parked here. Each
        // slot is written by one worker only and read after the joins, so no lock is needed.
        errors[j] = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& thread : pool) thread.join();
  // Several views may have failed before the flag was seen; scanning from the front picks the
  // lowest index among them.
  for (const std::exception_ptr& error : errors) {
    if (error != nullptr) std::rethrow_exception(error);
  }
}

}  // namespace

// The value is 1 at the mean and falls towards 0 with distance. There is no normalising factor, so
// a fixed threshold means the same for every covariance.
double multi_gauss_unnormalized(const Eigen::Matrix<double, 1, 3>& X, const Eigen::Matrix<double, 1, 3>& mu,
                                const Eigen::Matrix<double, 3, 3>& covariance_inv) {
  const Eigen::Matrix<double, 1, 3> d = X - mu;
  const Eigen::Matrix<double, 1, 3> t = (-0.5 * d) * covariance_inv;
  return std::exp(t.dot(d));
}

// Repeatedly fits a Gaussian to the current inliers and reclassifies all colours against it, so a
// colour rejected in one round can return in a later one. Qualities are written only when the
// inliers have become nearly uniform or in the last round, which is why every early false leaves
// them untouched.
bool photometric_outlier_detection(std::vector<FaceProjectionInfo>* infos, const Settings& settings) {
  if (infos->empty() || settings.outlier_removal == 0) return true;
  // Scaling the inverse covariance by 0.2 raises the Gaussian value to the power 0.2, which
  // softens the damping: 0.006 becomes about 0.36.
  const double factor = settings.outlier_removal == 1 ? 0.2 : 1.0;
  const std::size_t count = infos->size();
  Eigen::Matrix<double, Eigen::Dynamic, 3> X(count, 3);
  for (std::size_t i = 0; i < count; ++i) X.row(i) = to_row((*infos)[i].mean_color);
  std::vector<bool> is_inlier(count, true);

  Eigen::Matrix<double, 1, 3> mu;
  Eigen::Matrix<double, 3, 3> covariance_inv;
  for (int iteration = 0; iteration < kOutlierIterations; ++iteration) {
    const Eigen::Index n = X.rows();
    if (n < kMinColors) return false;
    mu = X.colwise().sum() / static_cast<double>(n);
    const Eigen::Matrix<double, Eigen::Dynamic, 3> centred = X.rowwise() - mu;
    const Eigen::Matrix<double, 3, 3> covariance = (centred.transpose() * centred) / static_cast<double>(n - 1);
    // The inliers are nearly the same colour, and inverting so small a covariance would make tiny
    // differences look like outliers. The flags still describe the colours in X, so whatever is
    // outside them is zeroed, in either removal mode. In the first round all flags are true and
    // nothing changes.
    if ((covariance.array().abs() < kMinCovariance).all()) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!is_inlier[i]) (*infos)[i].quality = 0.0f;
      }
      return true;
    }
    const Eigen::FullPivLU<Eigen::Matrix<double, 3, 3>> lu(covariance);
    // Colours on a common line or plane have no invertible covariance.
    if (lu.rank() != 3) return false;
    covariance_inv = lu.inverse();
    for (std::size_t i = 0; i < count; ++i) {
      // The threshold 0.006 corresponds to a distance of about 3.2 standard deviations, since
      // exp(-0.5 * 3.2 * 3.2) is about 0.006.
      is_inlier[i] = multi_gauss_unnormalized(to_row((*infos)[i].mean_color), mu, covariance_inv) >= kGaussThreshold;
    }
    const Eigen::Index inliers = static_cast<Eigen::Index>(std::count(is_inlier.begin(), is_inlier.end(), true));
    // X is rebuilt from the records for the next fit. If fewer than 4 colours remain, the next
    // round gives up.
    X.resize(inliers, 3);
    Eigen::Index row = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (is_inlier[i]) X.row(row++) = to_row((*infos)[i].mean_color);
    }
    if (iteration == kOutlierIterations - 1) {
      // The final scores use the mean and covariance fitted at the start of this round and cover
      // all records, including those flagged as outliers. Mode 1 scales each quality by its score;
      // otherwise scores below the threshold set it to zero.
      const Eigen::Matrix<double, 3, 3> scaled = factor * covariance_inv;
      for (FaceProjectionInfo& info : *infos) {
        const double g = multi_gauss_unnormalized(to_row(info.mean_color), mu, scaled);
        if (settings.outlier_removal == 1) {
          info.quality = static_cast<float>(info.quality * g);
        } else if (g < kGaussThreshold) {
          info.quality = 0.0f;
        }
      }
    }
  }
  return true;
}

void calculate_face_projection_infos(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                                     const Settings& settings, FaceProjectionInfos* face_projection_infos) {
  calculate_face_projection_infos(mesh, texture_views, settings, face_projection_infos, 0);
}

void calculate_face_projection_infos(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                                     const Settings& settings, FaceProjectionInfos* face_projection_infos,
                                     unsigned num_threads) {
  const std::vector<unsigned int>& faces = mesh->get_faces();
  const std::vector<math::Vec3f>& vertices = mesh->get_vertices();
  const std::vector<math::Vec3f>& face_normals = mesh->get_face_normals();
  const std::size_t num_faces = faces.size() / 3;
  // Checked up front because project_view indexes the vertices without bounds checks.
  ivm::check_face_indices(*mesh);
  if (face_normals.size() != num_faces) {
    throw std::invalid_argument("calculate_face_projection_infos: the mesh has no face normals");
  }
  if (texture_views->size() > kMaxViews) {
    throw std::invalid_argument("calculate_face_projection_infos: more than 65535 views");
  }
  if (face_projection_infos->size() != num_faces) {
    throw std::invalid_argument("calculate_face_projection_infos: one record list per face needed");
  }

  std::unique_ptr<coldet::CollisionModel3D> model;
  if (settings.geometric_visibility_test) {
    model.reset(coldet::newCollisionModel3D(true));
    ProgressCounter progress("\tBuilding collision model", num_faces);
    model->setTriangleNumber(static_cast<int>(num_faces));
    for (std::size_t f = 0; f < num_faces; ++f) {
      progress.progress();
      model->addTriangle(vertices.at(faces[3 * f]).begin(), vertices.at(faces[3 * f + 1]).begin(),
                         vertices.at(faces[3 * f + 2]).begin());
      progress.inc();
    }
    // The model answers ray queries only after being finalised, so this must happen before the
    // views are started; all of them share this one model.
    model->finalize();
  }

  ProgressCounter progress("\tCalculating face qualities", texture_views->size());
  // Sized before the threads start, so each worker fills its own element and the outer vector
  // never reallocates.
  std::vector<ViewRecords> records(texture_views->size());
  run_over_views(texture_views->size(), num_threads, [&](std::size_t j) {
    project_view(*mesh, static_cast<std::uint16_t>(j), model.get(), settings, &texture_views->at(j), &records[j]);
  });
  for (std::size_t j = 0; j < records.size(); ++j) {
    progress.progress();
    progress.inc();
  }

  // Faces receive their records from the last to the first: descending by
  // view, which the post-processing sorts.
  for (auto view = records.rbegin(); view != records.rend(); ++view) {
    for (auto it = view->rbegin(); it != view->rend(); ++it) {
      face_projection_infos->at(it->first).push_back(it->second);
    }
  }
}

void postprocess_face_infos(const Settings& settings, FaceProjectionInfos* face_projection_infos,
                            DataCosts* data_costs) {
  ProgressCounter progress("\tPostprocessing face infos", face_projection_infos->size());
  for (std::size_t f = 0; f < face_projection_infos->size(); ++f) {
    progress.progress();
    std::vector<FaceProjectionInfo>& infos = face_projection_infos->at(f);
    if (settings.outlier_removal != 0) {
      // The result can be ignored: on false the qualities are unchanged and the face keeps all its
      // views. Records set to zero are erased next, so they neither enter the histogram nor get a
      // cost.
      photometric_outlier_detection(&infos, settings);
      infos.erase(std::remove_if(infos.begin(), infos.end(),
                                 [](const FaceProjectionInfo& info) { return info.quality == 0.0f; }),
                  infos.end());
    }
    std::sort(infos.begin(), infos.end());
    progress.inc();
  }

  // Maximum and percentile are taken over all faces, so costs are comparable between faces and not
  // just between the views of one.
  float max_quality = 0.0f;
  for (const std::vector<FaceProjectionInfo>& infos : *face_projection_infos) {
    for (const FaceProjectionInfo& info : infos) max_quality = std::max(max_quality, info.quality);
  }
  Histogram histogram(0.0f, max_quality, kHistogramBins);
  for (const std::vector<FaceProjectionInfo>& infos : *face_projection_infos) {
    for (const FaceProjectionInfo& info : infos) histogram.add_value(info.quality);
  }
  const float percentile = histogram.get_approx_percentile(kNormalizationPercentile);

  for (std::size_t f = 0; f < face_projection_infos->size(); ++f) {
    std::vector<FaceProjectionInfo>& infos = (*face_projection_infos)[f];
    for (const FaceProjectionInfo& info : infos) {
      // With a percentile of 200, a quality of 50 gives 0.25 and a cost of 7.5e6, while 300 is
      // clamped to 1 and costs 0. Using the percentile instead of the maximum keeps a few extreme
      // qualities from pushing all other costs towards the upper end.
      const float normalized = std::min(1.0f, info.quality / percentile);
      const float cost = (1.0f - normalized) * kCostScale;
      data_costs->set_value(static_cast<std::uint32_t>(f), info.view_id, cost);
    }
    // Swapping with an empty vector gives the memory back at once, which clear would not do; the
    // records shrink while the table grows.
    std::vector<FaceProjectionInfo>().swap(infos);
  }

  zarn::printLine("\tMaximum quality of a face within an image: ", max_quality);
  zarn::printLine("\tClamping qualities to ", percentile, " within normalization.");
}

void calculate_data_costs(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                          const Settings& settings, DataCosts* data_costs) {
  calculate_data_costs(mesh, texture_views, settings, data_costs, 0);
}

void calculate_data_costs(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                          const Settings& settings, DataCosts* data_costs, unsigned num_threads) {
  const std::size_t num_faces = mesh->get_faces().size() / 3;
  // Checked before any image is loaded, because the table is first written after all views have
  // been projected.
  if (data_costs->cols() != num_faces || data_costs->rows() != texture_views->size()) {
    throw std::invalid_argument("calculate_data_costs: the table needs one column per face and one row per view");
  }
  // One empty list per face, as the projection step demands; postprocess_face_infos empties them
  // again.
  FaceProjectionInfos face_projection_infos(num_faces);
  calculate_face_projection_infos(mesh, texture_views, settings, &face_projection_infos, num_threads);
  postprocess_face_infos(settings, &face_projection_infos, data_costs);
}

}  // namespace tex
