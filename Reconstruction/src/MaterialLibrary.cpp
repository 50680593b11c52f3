#include "Reconstruction/src/MaterialLibrary.h"

#include <fstream>

void MaterialLibrary::add_material(const std::string& name, MaterialModel material) {
  names.push_back(name);
  materials.push_back(std::move(material));
}

void MaterialLibrary::save_to_files(const std::string& prefix) const {
  std::ofstream file(prefix + ".mtl", std::ios::out | std::ios::trunc);
  if (!file) return;
  for (std::size_t i = 0; i < materials.size() && i < names.size(); ++i) {
    file << "newmtl " << names[i] << '\n'
         << "Ka 1.000000 1.000000 1.000000\n"
         << "Kd 1.000000 1.000000 1.000000\n"
         << "Ks 0.000000 0.000000 0.000000\n"
         << "Tr 1.000000\n"
         << "illum 1\n"
         << "Ns 1.000000\n"
         << "map_Kd " << names[i] << '\n';
  }
}
