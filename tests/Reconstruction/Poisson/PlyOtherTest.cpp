// Properties and elements a reader does not ask for survive a read and a
// write-back in every format: an extra scalar and an extra list of the
// vertices, and a whole extra element.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Reconstruction/src/Poisson/Ply.h"

namespace {

using namespace poisson;

// Record that the property tables below address by byte offset, so a field that moves needs no
// other change, but the type must stay one that offsetof accepts. It has no destructor and its
// copies share the pointers: who frees tags depends on where they came from. A vertex read from a
// file owns heap blocks, one from sourceVertices points into tagStore.
struct Vertex {
  float x = 0, y = 0, z = 0;
  unsigned char confidence = 0;
  // The list length is one byte, in line with the PLY_UCHAR count that kExtras declares for tags.
  unsigned char tagCount = 0;
  int* tags = nullptr;
  void* other = nullptr;  // the properties a reader keeps without asking
};
// Follows the same scheme as Vertex: a one-byte count beside a pointer. Indices filled by a read
// are released with std::free, while the face in writeSource borrows faceStore.
struct Face {
  unsigned char count = 0;
  int* indices = nullptr;
};
// An eight-byte and a four-byte field, so the records of the element that goes unrequested mix two
// sizes.
struct Camera {
  double focal = 0;
  int id = 0;
};

// The type in the file and the type in memory are the same, so no numeric conversion stands
// between a value written and the value compared.
PlyProperty scalar(const char* name, int type, int offset) {
  PlyProperty p;
  p.name = name;
  p.external_type = p.internal_type = type;
  p.offset = offset;
  return p;
}
// The type and offset given to scalar describe the items, with the offset being that of the
// pointer member. For tags that means ints reached through Vertex::tags, their number held in
// Vertex::tagCount.
PlyProperty list(const char* name, int countType, int type, int countOffset, int offset) {
  PlyProperty p = scalar(name, type, offset);
  p.is_list = 1;
  p.count_external = p.count_internal = countType;
  p.count_offset = countOffset;
  return p;
}

// These three are requested by the copying step as well as by the writer. Their order is also
// their order in the header, which the test compares as text.
const PlyProperty kPosition[] = {scalar("x", PLY_FLOAT, offsetof(Vertex, x)),
                                 scalar("y", PLY_FLOAT, offsetof(Vertex, y)),
                                 scalar("z", PLY_FLOAT, offsetof(Vertex, z))};
// The copying step leaves these two out, which makes them the kept properties. One has a fixed
// size, the other is a list and so adds a second heap block per vertex to free.
const PlyProperty kExtras[] = {scalar("confidence", PLY_UCHAR, offsetof(Vertex, confidence)),
                               list("tags", PLY_UCHAR, PLY_INT, offsetof(Vertex, tagCount), offsetof(Vertex, tags))};
const PlyProperty kFace = list("vertex_indices", PLY_UCHAR, PLY_INT, offsetof(Face, count), offsetof(Face, indices));
const PlyProperty kCamera[] = {scalar("focal", PLY_DOUBLE, offsetof(Camera, focal)),
                               scalar("id", PLY_INT, offsetof(Camera, id))};

// One row per vertex, not const because Vertex::tags is a plain int pointer. Vertex 1 has a tag
// count of 1, so the 0 in its row is never written.
int tagStore[3][2] = {{7, -1}, {42, 0}, {5, 9}};
// Coordinates are short binary fractions, so they can be compared for equality even after a trip
// through text. Vertex 1, for example, is (0.5, 0.25, 1) with confidence 201 and the single tag
// 42.
std::vector<Vertex> sourceVertices() {
  std::vector<Vertex> v(3);
  for (int i = 0; i < 3; i++) {
    v[size_t(i)].x = 0.5f * float(i);
    v[size_t(i)].y = 1.25f - float(i);
    v[size_t(i)].z = float(i * i);
    // Values of 200 and up tell unsigned from signed handling: read as a signed char, 200 would be
    // -56.
    v[size_t(i)].confidence = static_cast<unsigned char>(200 + i);
    // Counts of 2, 1 and 2 give the records different lengths, so a reader that assumed one fixed
    // size would lose its place.
    v[size_t(i)].tagCount = static_cast<unsigned char>(i == 1 ? 1 : 2);
    v[size_t(i)].tags = tagStore[i];
  }
  return v;
}
int faceStore[3] = {0, 1, 2};
const Camera kCameras[] = {{512.5, 3}, {-0.125, 11}};

// A file with all three elements, every property written as declared.
void writeSource(const std::string& path, int type) {
  float version = 0;
  PlyFile* ply = ply_open_for_writing(path.c_str(), {"vertex", "face", "camera"}, type, version);
  // The fatal assertions return from this helper alone, which is why it returns void; the calling
  // test carries on after a failure here.
  ASSERT_NE(ply, nullptr);
  ply_describe_element(ply, "vertex", 3, 3, kPosition);
  // Described after the positions, so the header lists x, y, z, confidence, tags. The copy
  // describes its kept properties at the same point, which lets the two headers match.
  for (const PlyProperty& p : kExtras) ply_describe_property(ply, "vertex", &p);
  ply_describe_element(ply, "face", 1, 1, &kFace);
  ply_describe_element(ply, "camera", 2, 2, kCamera);
  // Elements and properties have to be described before this call, and records put after it.
  ASSERT_TRUE(ply_header_complete(ply));
  // Selects the element that the following puts belong to. The three groups come in the order of
  // the names given on opening, because a PLY body stores its elements in header order.
  ply_put_element_setup(ply, "vertex");
  for (const Vertex& v : sourceVertices()) ASSERT_TRUE(ply_put_element(ply, &v));
  ply_put_element_setup(ply, "face");
  const Face f{3, faceStore};
  ASSERT_TRUE(ply_put_element(ply, &f));
  ply_put_element_setup(ply, "camera");
  for (const Camera& c : kCameras) ASSERT_TRUE(ply_put_element(ply, &c));
  ply_close(ply);
}

// Reads the positions and the faces, keeping everything else, and writes
// them back with what was kept.
void copyAskingOnlyForPositionsAndFaces(const std::string& from, const std::string& to, int type) {
  // Filled in file order. The loop below follows that order, since each element's data begins
  // where the previous one ends.
  std::vector<std::string> names;
  int fileType = 0;
  float version = 0;
  PlyFile* in = ply_open_for_reading(from.c_str(), names, fileType, version);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(names, (std::vector<std::string>{"vertex", "face", "camera"}));
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  // Describes the layout of the block behind each Vertex::other, so it has to live until the copy
  // is written and the lists in those blocks are freed.
  std::unique_ptr<PlyOtherProp> vertexExtras;
  std::shared_ptr<PlyOtherElems> otherElements;
  for (const std::string& name : names) {
    int64_t count = 0;
    int propertyCount = 0;
    ASSERT_NE(ply_get_element_description(in, name.c_str(), count, propertyCount), nullptr);
    if (name == "vertex") {
      // The requested positions come first, and what the element has beyond them is then
      // collected: five properties less three leaves the two asserted after the loop.
      ASSERT_TRUE(ply_get_element_setup(in, "vertex", 3, kPosition));
      // The offset tells the reader where in each Vertex to put the pointer to its block of kept
      // values.
      vertexExtras = ply_get_other_properties(in, "vertex", offsetof(Vertex, other));
      ASSERT_NE(vertexExtras, nullptr);
      vertices.resize(size_t(count));
      for (Vertex& v : vertices) ASSERT_TRUE(ply_get_element(in, &v));
    } else if (name == "face") {
      ASSERT_TRUE(ply_get_element_setup(in, "face", 1, &kFace));
      faces.resize(size_t(count));
      for (Face& f : faces) ASSERT_TRUE(ply_get_element(in, &f));
    } else {
      // Takes all records of the element in one call, as the caller has no struct to receive them.
      otherElements = ply_get_other_element(in, name.c_str(), count);
      ASSERT_NE(otherElements, nullptr);
    }
  }
  // The kept descriptions and blocks are used after this point, so they must not depend on the
  // input file being open.
  ply_close(in);
  ASSERT_EQ(vertexExtras->props.size(), 2u);

  // The camera element is not named here. It joins through ply_describe_other_elements, after the
  // face, which gives the same element order as in the source.
  PlyFile* out = ply_open_for_writing(to.c_str(), {"vertex", "face"}, type, version);
  ASSERT_NE(out, nullptr);
  ply_describe_element(out, "vertex", int64_t(vertices.size()), 3, kPosition);
  // Has to be the offset used for reading, because the writer finds the kept block of each vertex
  // through the same member.
  ASSERT_TRUE(ply_describe_other_properties(out, vertexExtras.get(), offsetof(Vertex, other)));
  ply_describe_element(out, "face", int64_t(faces.size()), 1, &kFace);
  ply_describe_other_elements(out, otherElements);
  ASSERT_TRUE(ply_header_complete(out));
  ply_put_element_setup(out, "vertex");
  for (const Vertex& v : vertices) ASSERT_TRUE(ply_put_element(out, &v));
  ply_put_element_setup(out, "face");
  for (const Face& f : faces) ASSERT_TRUE(ply_put_element(out, &f));
  // Comes last because the camera records follow the faces in the header.
  ASSERT_TRUE(ply_put_other_elements(out));
  ply_close(out);
  ply_free_other_elements(otherElements.get());

  // The kept blocks belong to the caller: their lists, then the blocks.
  for (Vertex& v : vertices) {
    // These offsets count from the start of the kept block, not from the start of Vertex.
    for (const PlyProperty& p : vertexExtras->props)
      if (p.is_list) {
        void* items = nullptr;
        // The list pointer sits as raw bytes in an untyped block, and memcpy fetches it with no
        // demand on alignment. This comes before the block is freed, since the block holds the
        // pointer needed to free the list.
        std::memcpy(&items, static_cast<char*>(v.other) + p.offset, sizeof items);
        std::free(items);
      }
    std::free(v.other);
  }
  for (Face& f : faces) std::free(f.indices);
}

// Collects the lines before end_header. Binary mode matters because raw records may follow the
// text. Without that line the whole file is returned, and a file that does not open gives an empty
// string.
std::string header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text, line;
  while (std::getline(in, line) && line != "end_header") text += line + "\n";
  return text;
}

TEST(PlyOther, UnrequestedPropertiesAndElementsAreWrittenBack) {
  for (int type : {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE}) {
    SCOPED_TRACE("file type " + std::to_string(type));
    // The passes share two file names, so each one removes its files before the next format is
    // tried.
    const std::string source = ::testing::TempDir() + "poisson_ply_other_source.ply";
    const std::string copy = ::testing::TempDir() + "poisson_ply_other_copy.ply";
    writeSource(source, type);
    copyAskingOnlyForPositionsAndFaces(source, copy, type);
    // Covers the format line, the counts, and the order and types of the properties in one
    // comparison.
    EXPECT_EQ(header(copy), header(source));

    // Everything the copy holds, asked for by name.
    std::vector<std::string> names;
    int fileType = 0;
    float version = 0;
    PlyFile* in = ply_open_for_reading(copy.c_str(), names, fileType, version);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fileType, type);
    int64_t count = 0;
    int propertyCount = 0;
    ASSERT_NE(ply_get_element_description(in, "vertex", count, propertyCount), nullptr);
    ASSERT_EQ(count, 3);
    ASSERT_TRUE(ply_get_element_setup(in, "vertex", 3, kPosition));
    // Now the extras are requested like the positions, so their offsets refer to Vertex itself and
    // the values land in confidence, tagCount and tags.
    for (const PlyProperty& p : kExtras) ASSERT_TRUE(ply_get_property(in, "vertex", &p));
    for (const Vertex& expected : sourceVertices()) {
      // A fresh record per pass, so a field the reader left untouched shows its default instead of
      // the previous vertex's value.
      Vertex v;
      ASSERT_TRUE(ply_get_element(in, &v));
      EXPECT_EQ(v.x, expected.x);
      EXPECT_EQ(v.y, expected.y);
      EXPECT_EQ(v.z, expected.z);
      EXPECT_EQ(v.confidence, expected.confidence);
      // Fatal, because the loop below uses this count to index both lists.
      ASSERT_EQ(v.tagCount, expected.tagCount);
      for (int k = 0; k < v.tagCount; k++) EXPECT_EQ(v.tags[k], expected.tags[k]);
      // Frees the list that was read; expected.tags points into tagStore and must be left alone.
      std::free(v.tags);
    }
    ASSERT_TRUE(ply_get_element_setup(in, "face", 1, &kFace));
    Face f;
    ASSERT_TRUE(ply_get_element(in, &f));
    // Guards the access to indices[2].
    ASSERT_EQ(f.count, 3);
    EXPECT_EQ(f.indices[2], 2);
    std::free(f.indices);
    ASSERT_NE(ply_get_element_description(in, "camera", count, propertyCount), nullptr);
    ASSERT_EQ(count, 2);
    ASSERT_TRUE(ply_get_element_setup(in, "camera", 2, kCamera));
    for (const Camera& expected : kCameras) {
      Camera c;
      ASSERT_TRUE(ply_get_element(in, &c));
      EXPECT_EQ(c.focal, expected.focal);
      EXPECT_EQ(c.id, expected.id);
    }
    ply_close(in);
    std::remove(source.c_str());
    std::remove(copy.c_str());
  }
}

TEST(PlyOther, MissingElementsAreRefusedWithTheirLine) {
  const std::string path = ::testing::TempDir() + "poisson_ply_other_missing.ply";
  writeSource(path, PLY_ASCII);
  std::vector<std::string> names;
  int fileType = 0;
  float version = 0;
  PlyFile* in = ply_open_for_reading(path.c_str(), names, fileType, version);
  ASSERT_NE(in, nullptr);
  // The capture has to be ended before another one starts, so the two calls share one and their
  // messages are compared in call order, including the differing capital letter.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ply_get_other_properties(in, "edge", 0), nullptr);
  EXPECT_EQ(ply_get_other_element(in, "edge", 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ply_get_other_properties: Can't find element 'edge'\n"
            "ply_get_other_element: can't find element 'edge'\n");
  // An element that claims more items than its lines hold keeps nothing.
  ASSERT_NE(ply_get_other_properties(in, "vertex", offsetof(Vertex, other)), nullptr);
  testing::internal::CaptureStderr();
  // The file holds three vertices, so the fourth line read is the face's, 3 0 1 2. Its four
  // numbers cannot fill x, y, z, confidence and a tag count, and the call returns null.
  EXPECT_EQ(ply_get_other_element(in, "vertex", 7), nullptr);
  testing::internal::GetCapturedStderr();
  ply_close(in);
  std::remove(path.c_str());
}

}  // namespace
