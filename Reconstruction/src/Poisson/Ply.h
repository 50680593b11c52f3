// Reader and writer of PLY files (ASCII, binary big- and little-endian).
//
// The interface keeps the classic C-style calls over a PlyFile handle. Input
// files are untrusted: header lines hold at most 4096 characters, a header at
// most 4096 elements, element counts and list lengths are bounded by the
// bytes left in the file, and every failure is
// returned (null handle or false) after a line on the error stream, never by
// ending the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace poisson {

// Scalar type codes of property descriptions.
enum PlyTypeCode {
  PLY_INVALID = 0,
  PLY_CHAR = 1,
  PLY_SHORT = 2,
  PLY_INT = 3,
  PLY_UCHAR = 4,
  PLY_USHORT = 5,
  PLY_UINT = 6,
  PLY_FLOAT = 7,
  PLY_DOUBLE = 8,
  PLY_INT_8 = 9,
  PLY_UINT_8 = 10,
  PLY_INT_16 = 11,
  PLY_UINT_16 = 12,
  PLY_INT_32 = 13,
  PLY_UINT_32 = 14,
  PLY_FLOAT_32 = 15,
  PLY_FLOAT_64 = 16,
};

// File types.
enum PlyFileType { PLY_ASCII = 1, PLY_BINARY_BE = 2, PLY_BINARY_LE = 3, PLY_BINARY_NATIVE = PLY_BINARY_LE };

const char* PlyTypeName(int code);
int PlyTypeSize(int code);

// A property as stored in a file and where the caller's record keeps it.
struct PlyProperty {
  std::string name;
  int external_type = PLY_INVALID;  // code in the file
  int internal_type = PLY_INVALID;  // code in the caller's record
  int offset = 0;                   // byte offset in the record
  int is_list = 0;
  int count_external = PLY_INVALID;
  int count_internal = PLY_INVALID;
  int count_offset = 0;
};

struct PlyElement {
  std::string name;
  int64_t num = 0;
  std::vector<PlyProperty> props;
  std::vector<char> store_prop;  // per property: the caller asked for it
  // Where the caller's record keeps the pointer to the block of the
  // properties it did not ask for (-1: not kept), and that block's size.
  int other_offset = -1;
  int other_size = 0;
};

// The properties of an element that a reader keeps without asking for them:
// their layout in one block per item (each value in its file type, a list as
// its count followed by the pointer to its malloc'ed items).
struct PlyOtherProp {
  std::string name;  // of the element
  int size = 0;      // bytes of one block
  std::vector<PlyProperty> props;
};

// Whole elements kept for writing back: every item as one other-properties
// block. The blocks and their lists are released with the last owner.
struct PlyOtherElem {
  std::string elem_name;
  int64_t elem_count = 0;
  std::vector<void*> other_data;
  PlyOtherProp other_props;
};
struct PlyOtherElems {
  std::vector<PlyOtherElem> other_list;
  PlyOtherElems() = default;
  PlyOtherElems(const PlyOtherElems&) = delete;
  PlyOtherElems& operator=(const PlyOtherElems&) = delete;
  ~PlyOtherElems();
};

struct PlyFile {
  FILE* fp = nullptr;
  int file_type = PLY_ASCII;
  float version = 1.0f;
  std::vector<PlyElement> elems;
  std::vector<std::string> comments;
  std::vector<std::string> obj_info;
  PlyElement* which_elem = nullptr;
  std::shared_ptr<PlyOtherElems> other_elems;  // read from or to be written to the file
  int64_t fileSize = 0;  // of a file being read
};

// Reading. The name gets ".ply" appended unless it ends with it.
PlyFile* ply_open_for_reading(const char* name, std::vector<std::string>& elementNames, int& fileType,
                              float& version);
// Reads the header from an open file (taken over by the handle); null on an invalid header.
PlyFile* ply_read(FILE* fp, std::vector<std::string>& elementNames);
// The named element's properties and count, or null.
PlyElement* ply_get_element_description(PlyFile* ply, const char* elementName, int64_t& count,
                                        int& propertyCount);
// Selects the element to read and requests the given properties.
bool ply_get_element_setup(PlyFile* ply, const char* elementName, int propertyCount, const PlyProperty* props);
// Requests one property of an element; a missing one prints a warning.
bool ply_get_property(PlyFile* ply, const char* elementName, const PlyProperty* prop);
// Reads the next item of the selected element into the record. Lists are
// stored as malloc'ed arrays (released with free) at the property's offset.
bool ply_get_element(PlyFile* ply, void* record);
// Keeps the element's properties not requested so far: each item read from
// now on gets a malloc'ed block of them (release its lists, then the block,
// with free), whose pointer goes at the record's offset. Null after a line on
// the error stream when the element is missing.
std::unique_ptr<PlyOtherProp> ply_get_other_properties(PlyFile* ply, const char* elementName, int offset);
// Reads all elementCount items of the named element, which must be the next
// in the file, into the file's other elements, and returns them; null when
// the element is missing or an item cannot be read.
std::shared_ptr<PlyOtherElems> ply_get_other_element(PlyFile* ply, const char* elementName, int64_t elementCount);
// Nothing to do: the other elements go with their last owner.
void ply_free_other_elements(PlyOtherElems* otherElems);
const std::vector<std::string>& ply_get_comments(PlyFile* ply);
const std::vector<std::string>& ply_get_obj_info(PlyFile* ply);
void ply_get_info(PlyFile* ply, float& version, int& fileType);

// Writing.
PlyFile* ply_open_for_writing(const char* name, const std::vector<std::string>& elementNames, int fileType,
                              float& version);
PlyFile* ply_write(FILE* fp, const std::vector<std::string>& elementNames, int fileType);
bool ply_element_count(PlyFile* ply, const char* elementName, int64_t count);
bool ply_describe_element(PlyFile* ply, const char* elementName, int64_t count, int propertyCount,
                          const PlyProperty* props);
bool ply_describe_property(PlyFile* ply, const char* elementName, const PlyProperty* prop);
// Adds kept properties to the named element of a file being written; each
// record then holds the pointer to its block at offset.
bool ply_describe_other_properties(PlyFile* ply, const PlyOtherProp* other, int offset);
// Adds the kept elements after the file's own ones; ply_put_other_elements
// writes them once the own elements are written.
void ply_describe_other_elements(PlyFile* ply, std::shared_ptr<PlyOtherElems> otherElems);
bool ply_put_other_elements(PlyFile* ply);
void ply_put_comment(PlyFile* ply, const char* comment);
void ply_put_obj_info(PlyFile* ply, const char* info);
bool ply_header_complete(PlyFile* ply);
bool ply_put_element_setup(PlyFile* ply, const char* elementName);
bool ply_put_element(PlyFile* ply, const void* record);

// Closes the file and frees the handle.
void ply_close(PlyFile* ply);

}  // namespace poisson
