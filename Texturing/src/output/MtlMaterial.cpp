/*
 * Writes one material block of fixed lighting values to the stream; only the material name and
 * texture path vary.
 */
#include "Texturing/src/output/MtlMaterial.h"

void write_mtl_material(std::ostream& out, const std::string& name, const std::string& texture_file) {
  out << "newmtl " << name << '\n'
      << "Ka 1.000000 1.000000 1.000000\n"
      << "Kd 1.000000 1.000000 1.000000\n"
      << "Ks 0.000000 0.000000 0.000000\n"
      << "Tr 1.000000\n"
      << "illum 1\n"
      << "Ns 1.000000\n"
      << "map_Kd " << texture_file << '\n';
}
