/*
 * Collects named materials in two parallel vectors and writes them as the blocks of one MTL file.
 */
#include "Reconstruction/src/MaterialLibrary.h"

#include <fstream>

#include "Texturing/src/output/MtlMaterial.h"

void MaterialLibrary::add_material(const std::string& name, MaterialModel material) {
  names.push_back(name);
  materials.push_back(std::move(material));
}

void MaterialLibrary::save_to_files(const std::string& prefix) const {
  std::ofstream file(prefix + ".mtl", std::ios::out | std::ios::trunc);
  if (!file) return;
  // Both vectors are public and may differ in length, so the shorter one ends the loop.
  for (std::size_t i = 0; i < materials.size() && i < names.size(); ++i) {
    // The texturing names each material after its camera image.
    write_mtl_material(file, names[i], names[i]);
  }
}
