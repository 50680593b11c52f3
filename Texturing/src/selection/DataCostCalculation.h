// Data costs of a texturing run: for every face and every view, whether the
// view may texture the face (it faces the camera, lies in front of it, is
// seen at most 75 degrees off its normal, projects into the valid part of
// the image and is not hidden by other faces), how well it shows it, and
// from these qualities a cost in [0, 1e7] per (face, view) in the table.
//
// The views are shared out among threads, each view holding its image, mask
// and gradient magnitude only during its own pass; the records of each view
// are kept apart and merged in view order, so the table does not depend on
// the thread count.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Texturing/src/Settings.h"
#include "Texturing/src/selection/DataCosts.h"
#include "Texturing/src/views/FaceProjectionInfo.h"
#include "Texturing/src/views/TextureView.h"
#include "ivm/mesh.h"

namespace tex {

using FaceProjectionInfos = std::vector<std::vector<FaceProjectionInfo>>;

// Fills data_costs (one column per face, one row per view, still empty).
// The mesh needs its face normals. std::invalid_argument for a table of
// other dimensions, missing face normals or more than 65535 views;
// util::Exception for faces naming missing vertices. Runs on one thread per
// core, the second form on num_threads threads (0: one per core).
void calculate_data_costs(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                          const Settings& settings, DataCosts* data_costs);
void calculate_data_costs(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                          const Settings& settings, DataCosts* data_costs, unsigned num_threads);

// The records of every face in every view that may texture it, each face's
// in descending view order; on one thread per core or on num_threads
// threads (0: one per core).
void calculate_face_projection_infos(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                                     const Settings& settings, FaceProjectionInfos* face_projection_infos);
void calculate_face_projection_infos(ivm::TriangleMesh::ConstPtr mesh, std::vector<TextureView>* texture_views,
                                     const Settings& settings, FaceProjectionInfos* face_projection_infos,
                                     unsigned num_threads);

// Outlier removal (when set), sorting by view, normalisation of the
// qualities by their 0.995 percentile, and the table entries
// (1 − min(1, quality / percentile)) · 1e7. Empties the records.
void postprocess_face_infos(const Settings& settings, FaceProjectionInfos* face_projection_infos,
                            DataCosts* data_costs);

// Damps or clamps the qualities of the views whose mean colour is unlikely
// under a Gaussian fitted to the face's colours. False when it gives up
// (fewer than 4 colours, singular covariance) with the qualities unchanged.
bool photometric_outlier_detection(std::vector<FaceProjectionInfo>* infos, const Settings& settings);

// exp(−0.5 · (X − mu) · covariance_inv · (X − mu)ᵀ).
double multi_gauss_unnormalized(const Eigen::Matrix<double, 1, 3>& X, const Eigen::Matrix<double, 1, 3>& mu,
                                const Eigen::Matrix<double, 3, 3>& covariance_inv);

}  // namespace tex
