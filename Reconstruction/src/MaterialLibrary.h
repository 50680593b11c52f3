// Materials of a model's face groups and their MTL file.
#pragma once

#include <string>
#include <vector>

struct MaterialModel {
  std::string texture;  // the texturing stores the camera image name here
};

// materials[i] and names[i] describe material i.
class MaterialLibrary {
 public:
  void add_material(const std::string& name, MaterialModel material);
  // Writes prefix + ".mtl", one block per material; an unopenable file is skipped.
  void save_to_files(const std::string& prefix) const;

  std::vector<MaterialModel> materials;
  std::vector<std::string> names;
};
