// One material of a Wavefront MTL file as every model of this system writes
// it: white ambient and diffuse colour, no specular light, opaque, lit
// without highlights, with its diffuse colour from a texture image.
#pragma once

#include <ostream>
#include <string>

// The "newmtl" block of the material name whose diffuse map is texture_file
// (a path relative to the MTL file).
void write_mtl_material(std::ostream& out, const std::string& name, const std::string& texture_file);
