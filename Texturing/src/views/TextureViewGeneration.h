// The list of texture views of a run, from a scene descriptor. The mesh
// build passes the scan folder, where each keyframe image lies beside the
// ".cam" file of its camera: a camera file is paired with the nearest entry
// of the sorted listing that begins with its base name and ends in ".png",
// ".jpg", "tiff" or "jpeg" (any case), looking forward first and then back.
#pragma once

#include <string>
#include <vector>

#include "Texturing/src/views/TextureView.h"

namespace tex {

// The camera files a run may use, by file name (no folder); null means every
// ".cam" file of the folder. The mesh build passes the files it has just
// written, so camera files of an earlier scan in the same folder are never
// taken as views.
using CameraFileList = std::vector<std::string>;

// Views from the ".cam" and image pairs of the folder, numbered from 0 in
// pairing order. A camera file whose first line does not hold exactly 12
// blank-separated values or whose second line holds none stops the run with
// "Invalid CAM file: <name>" (RunStopped); one that cannot be opened throws
// util::FileException. Cameras with lens distortion have their image
// undistorted into "/tmp/".
void from_images_and_camera_files(const std::string& path, std::vector<TextureView>* views, int width, int height,
                                  const CameraFileList* camera_files = nullptr);

// Views from the cameras of an NVM bundle file; their undistorted images
// are written to "/tmp/" under the images' base names.
void from_nvm_scene(const std::string& nvm_file, std::vector<TextureView>* views, int width, int height);

// Views from the views of a stored scene, each with its 8-bit colour image
// of the given name (views without one are skipped with a warning; a grey
// one stops the run, RunStopped).
void from_ivm_scene(const std::string& scene_dir, const std::string& image_name, std::vector<TextureView>* views,
                    int width, int height);

// Views for the descriptor, each of width × height pixels: an NVM bundle
// file given by a name without any '/', the ".cam" and image pairs of the
// descriptor taken as a folder, and for "SCENE//IMAGE" the scene's views.
// A descriptor that yields no view, is empty or is "/" (the root folder is
// never scanned) stops the run with the five-line usage message (RunStopped).
void generate_texture_views(const std::string& in_scene, std::vector<TextureView>* views, int width, int height,
                            const CameraFileList* camera_files = nullptr);

}  // namespace tex
