/*
 * Reads and writes PLY files through a PlyFile that holds the stream, the header's elements and
 * properties, and the element currently selected. Reading parses and checks the header first; the
 * caller then requests properties, which records where their values go in its records, and fetches
 * items one at a time. Values pass through a common wide form between the file's types and the
 * caller's. Properties that were not requested can be kept in separately allocated blocks and
 * written back later. Writing runs the other way: elements are described, the header is written,
 * and the items follow in the same order.
 */
#include "Reconstruction/src/Poisson/Ply.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace poisson {

namespace {

// Indexed by type code, as is kTypeSizes, so the order must follow the PLY_ codes. Sized names
// have codes of their own, so a float32 property keeps that spelling when its code is written out
// again.
const char* const kTypeNames[] = {"invalid", "char",  "short", "int",   "uchar",  "ushort",
                                  "uint",    "float", "double", "int8", "uint8",  "int16",
                                  "uint16",  "int32", "uint32", "float32", "float64"};
const int kTypeSizes[] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 1, 1, 2, 2, 4, 4, 4, 8};

bool validType(int code) { return code > PLY_INVALID && code <= PLY_FLOAT_64; }
bool isFloating(int code) {
  return code == PLY_FLOAT || code == PLY_DOUBLE || code == PLY_FLOAT_32 || code == PLY_FLOAT_64;
}
bool isUnsigned(int code) {
  return code == PLY_UCHAR || code == PLY_USHORT || code == PLY_UINT || code == PLY_UINT_8 ||
         code == PLY_UINT_16 || code == PLY_UINT_32;
}

int typeFromName(const std::string& name) {
  for (int i = 1; i <= PLY_FLOAT_64; i++)
    if (name == kTypeNames[i]) return i;
  return PLY_INVALID;
}

// The match is case-sensitive: scan becomes scan.ply, and scan.PLY becomes scan.PLY.ply. The
// length test keeps size() - 4 from wrapping around on short names.
std::string withExtension(const char* name) {
  std::string s(name);
  if (s.size() < 4 || s.compare(s.size() - 4, 4, ".ply") != 0) s += ".ply";
  return s;
}

// Returns the first element of that name, or null. The pointer leads into ply->elems itself, so
// the setup calls change the file's own description through it.
PlyElement* findElement(PlyFile* ply, const char* name) {
  for (PlyElement& e : ply->elems)
    if (e.name == name) return &e;
  return nullptr;
}

// One value in the widest forms: integers keep their exact value, floats theirs.
struct Value {
  // An integer fills both fields, while a float or double leaves i at 0, so code that holds a
  // Value must know from the type which field to use.
  int64_t i = 0;
  double d = 0;
};

// memcpy is used because p may be unaligned: blocks of other properties are packed without
// padding. Unsigned values stay positive in i, so a uint of 4294967295 does not turn into -1.
Value fromMemory(const char* p, int type) {
  Value v;
  switch (type) {
    case PLY_CHAR: case PLY_INT_8: { int8_t x; std::memcpy(&x, p, 1); v.i = x; break; }
    case PLY_UCHAR: case PLY_UINT_8: { uint8_t x; std::memcpy(&x, p, 1); v.i = x; break; }
    case PLY_SHORT: case PLY_INT_16: { int16_t x; std::memcpy(&x, p, 2); v.i = x; break; }
    case PLY_USHORT: case PLY_UINT_16: { uint16_t x; std::memcpy(&x, p, 2); v.i = x; break; }
    case PLY_INT: case PLY_INT_32: { int32_t x; std::memcpy(&x, p, 4); v.i = x; break; }
    case PLY_UINT: case PLY_UINT_32: { uint32_t x; std::memcpy(&x, p, 4); v.i = x; break; }
    case PLY_FLOAT: case PLY_FLOAT_32: { float x; std::memcpy(&x, p, 4); v.d = x; v.i = 0; return v; }
    case PLY_FLOAT_64: case PLY_DOUBLE: { double x; std::memcpy(&x, p, 8); v.d = x; v.i = 0; return v; }
    default: break;
  }
  v.d = double(v.i);
  return v;
}

// Converts a value to the given type into memory (integers from floats truncate).
void toMemory(char* p, int type, const Value& v, bool floating) {
  // floating names the field that holds the value: 3.9 is stored as 3 and -3.9 as -3. An integer
  // is cut to the target's width, so 300 becomes 44 as uchar. Float targets use d in either case,
  // so an integer Value must have d set too.
  const int64_t iv = floating ? int64_t(v.d) : v.i;
  switch (type) {
    case PLY_CHAR: case PLY_INT_8: { int8_t x = int8_t(iv); std::memcpy(p, &x, 1); break; }
    case PLY_UCHAR: case PLY_UINT_8: { uint8_t x = uint8_t(iv); std::memcpy(p, &x, 1); break; }
    case PLY_SHORT: case PLY_INT_16: { int16_t x = int16_t(iv); std::memcpy(p, &x, 2); break; }
    case PLY_USHORT: case PLY_UINT_16: { uint16_t x = uint16_t(iv); std::memcpy(p, &x, 2); break; }
    case PLY_INT: case PLY_INT_32: { int32_t x = int32_t(iv); std::memcpy(p, &x, 4); break; }
    case PLY_UINT: case PLY_UINT_32: { uint32_t x = uint32_t(iv); std::memcpy(p, &x, 4); break; }
    case PLY_FLOAT: case PLY_FLOAT_32: { float x = float(v.d); std::memcpy(p, &x, 4); break; }
    case PLY_FLOAT_64: case PLY_DOUBLE: { double x = v.d; std::memcpy(p, &x, 8); break; }
    default: break;
  }
}

bool nativeOrder(int fileType) { return fileType == PLY_BINARY_NATIVE; }

void swapBytes(char* p, int n) {
  for (int i = 0; i < n / 2; i++) std::swap(p[i], p[n - 1 - i]);
}

// Header lines are short; a longer one (a device or a binary file given as
// PLY) ends the header instead of growing without bound.
constexpr size_t kMaxHeaderLine = 4096;
// Files hold a handful of elements; the readers look each one up by name, so
// an element count without bound would cost time quadratic in it.
constexpr size_t kMaxElements = 4096;

enum class HeaderLine { Read, End, TooLong };

// Stops right after the newline, so once end_header has been read the stream stands at the first
// byte of data. A final line without a newline still counts as read. A carriage return stays in
// the line for splitWords and restOfLine to drop.
HeaderLine readHeaderLine(FILE* fp, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(fp)) != EOF) {
    if (c == '\n') return HeaderLine::Read;
    if (line.size() == kMaxHeaderLine) {
      std::fprintf(stderr, "ply: a header line is longer than %zu characters\n", kMaxHeaderLine);
      return HeaderLine::TooLong;
    }
    line.push_back(char(c));
  }
  return line.empty() ? HeaderLine::End : HeaderLine::Read;
}

// Reads one data line of any length (bounded by the file); false at the end of the file.
bool readLine(FILE* fp, std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(fp)) != EOF) {
    if (c == '\n') return true;
    line.push_back(char(c));
  }
  return !line.empty();
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(word), word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The rest of a line after its keyword and the blanks that follow it.
std::string restOfLine(const std::string& line, size_t keywordLength) {
  size_t i = line.find_first_not_of(" \t", 0);
  // Blanks before the keyword are skipped too: with length 7, '  comment  made by hand' gives
  // 'made by hand'. Inner spacing is kept, which rejoining split words would lose.
  i = (i == std::string::npos ? line.size() : i + keywordLength);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  std::string rest = line.substr(std::min(i, line.size()));
  while (!rest.empty() && rest.back() == '\r') rest.pop_back();
  return rest;
}

int64_t bytesLeft(PlyFile* ply) {
  const long pos = std::ftell(ply->fp);
  return pos < 0 ? 0 : ply->fileSize - pos;
}

// Smallest number of bytes one item of the element can take in the file.
int64_t minItemBytes(const PlyElement& e, int fileType) {
  // A list may be empty, so just its count is certain. Three float properties need at least 12
  // bytes in binary and 6 in ASCII; a list with a uchar count needs 1 in binary.
  int64_t n = 0;
  for (const PlyProperty& p : e.props) {
    if (fileType == PLY_ASCII) n += 2;  // a digit and a separator
    else n += PlyTypeSize(p.is_list ? p.count_external : p.external_type);
  }
  return n;
}

// Reader of the ASCII item currently being read: the words of its line.
struct AsciiItem {
  std::vector<std::string> words;
  size_t next = 0;
  // Takes the next word and succeeds only if all of it is a number of the wanted kind: '12x'
  // fails, and so does '3.5' for an integer type, since strtoll stops at the point.
  bool take(int type, Value& v) {
    if (next >= words.size()) return false;
    const std::string& w = words[next++];
    char* end = nullptr;
    if (isFloating(type)) {
      v.d = std::strtod(w.c_str(), &end);
      v.i = 0;
    } else {
      v.i = std::strtoll(w.c_str(), &end, 10);
      v.d = double(v.i);
    }
    return end && *end == 0;
  }
};

bool readBinary(PlyFile* ply, int type, Value& v) {
  char buf[8];
  const int n = PlyTypeSize(type);
  if (n <= 0 || std::fread(buf, 1, n, ply->fp) != size_t(n)) return false;
  // The swap must come before fromMemory, which reads the bytes in the machine's own order.
  if (!nativeOrder(ply->file_type)) swapBytes(buf, n);
  v = fromMemory(buf, type);
  return true;
}

// type is the type in the file, while floating tells which field of v holds the value. An ASCII
// value is followed by a space, and ply_put_element ends the line.
bool writeValue(PlyFile* ply, int type, const Value& v, bool floating) {
  if (ply->file_type == PLY_ASCII) {
    int ok;
    if (isFloating(type)) ok = std::fprintf(ply->fp, "%g ", floating ? v.d : double(v.i));
    else if (isUnsigned(type)) ok = std::fprintf(ply->fp, "%u ", unsigned(floating ? int64_t(v.d) : v.i));
    else ok = std::fprintf(ply->fp, "%d ", int(floating ? int64_t(v.d) : v.i));
    if (ok < 0) {
      std::fprintf(stderr, "PLY ERROR: fprintf() failed -- aborting.\n");
      return false;
    }
    return true;
  }
  char buf[8];
  const int n = PlyTypeSize(type);
  toMemory(buf, type, v, floating);
  if (!nativeOrder(ply->file_type)) swapBytes(buf, n);
  if (std::fwrite(buf, 1, n, ply->fp) != size_t(n)) {
    std::fprintf(stderr, "PLY ERROR: fwrite() failed -- aborting.\n");
    return false;
  }
  return true;
}

}  // namespace

const char* PlyTypeName(int code) { return validType(code) ? kTypeNames[code] : kTypeNames[0]; }
int PlyTypeSize(int code) { return validType(code) ? kTypeSizes[code] : 0; }

PlyFile* ply_open_for_reading(const char* name, std::vector<std::string>& elementNames, int& fileType,
                              float& version) {
  if (!name) return nullptr;
  FILE* fp = std::fopen(withExtension(name).c_str(), "rb");
  if (!fp) return nullptr;
  PlyFile* ply = ply_read(fp, elementNames);
  if (!ply) return nullptr;
  fileType = ply->file_type;
  version = ply->version;
  return ply;
}

// Takes over fp: it is owned by the returned PlyFile, or closed when null is returned. A malformed
// header line breaks out of the loop with ended still false, which leads to the failure exit after
// it. Unknown keywords are skipped.
PlyFile* ply_read(FILE* fp, std::vector<std::string>& elementNames) {
  auto fail = [&]() -> PlyFile* {
    std::fclose(fp);
    return nullptr;
  };
  std::string line;
  if (readHeaderLine(fp, line) != HeaderLine::Read) return fail();
  std::vector<std::string> words = splitWords(line);
  if (words.size() != 1 || words[0] != "ply") return fail();

  auto ply = new PlyFile;
  ply->fp = fp;
  bool formatSeen = false, ended = false;
  while (readHeaderLine(fp, line) == HeaderLine::Read) {
    words = splitWords(line);
    if (words.empty()) continue;
    const std::string& key = words[0];
    if (key == "end_header") {
      ended = true;
      break;
    } else if (key == "format") {
      if (words.size() != 3) break;
      if (words[1] == "ascii") ply->file_type = PLY_ASCII;
      else if (words[1] == "binary_big_endian") ply->file_type = PLY_BINARY_BE;
      else if (words[1] == "binary_little_endian") ply->file_type = PLY_BINARY_LE;
      else break;
      ply->version = float(std::atof(words[2].c_str()));
      formatSeen = true;
    } else if (key == "element") {
      if (words.size() < 3) break;
      char* end = nullptr;
      const long long n = std::strtoll(words[2].c_str(), &end, 10);
      if (!end || *end || n < 0) break;
      if (ply->elems.size() == kMaxElements) {
        std::fprintf(stderr, "ply: the header declares more than %zu elements\n", kMaxElements);
        break;
      }
      PlyElement e;
      e.name = words[1];
      e.num = n;
      ply->elems.push_back(e);
    } else if (key == "property") {
      if (ply->elems.empty()) break;
      PlyProperty p;
      // Example: property list uchar int vertex_indices. With three or four words the line falls
      // to the next branch, where list is no type name, and the header is refused.
      if (words.size() >= 5 && words[1] == "list") {
        p.is_list = 1;
        p.count_external = typeFromName(words[2]);
        p.external_type = typeFromName(words[3]);
        p.name = words[4];
        // A list count must be an integer type for the reader to size the list.
        if (!validType(p.count_external) || isFloating(p.count_external) || !validType(p.external_type)) break;
      } else if (words.size() >= 3) {
        p.external_type = typeFromName(words[1]);
        p.name = words[2];
        if (!validType(p.external_type)) break;
      } else {
        break;
      }
      ply->elems.back().props.push_back(p);
      // store_prop runs parallel to props; 0 marks a property that the caller has not requested.
      ply->elems.back().store_prop.push_back(0);
    } else if (key == "comment") {
      ply->comments.push_back(restOfLine(line, 7));
    } else if (key == "obj_info") {
      ply->obj_info.push_back(restOfLine(line, 8));
    }
  }
  // Without a format line the data could not be decoded, so it is as necessary as end_header. From
  // here on ply_close releases both the stream and the PlyFile.
  if (!ended || !formatSeen) {
    ply_close(ply);
    return nullptr;
  }
  // Every element's items must fit into the bytes that follow the header.
  const long headerEnd = std::ftell(fp);
  std::fseek(fp, 0, SEEK_END);
  ply->fileSize = std::ftell(fp);
  std::fseek(fp, headerEnd, SEEK_SET);
  int64_t need = 0;
  for (const PlyElement& e : ply->elems) {
    // An element without properties has a minimum of 0; raising it to 1 keeps the division valid.
    const int64_t per = std::max<int64_t>(1, minItemBytes(e, ply->file_type));
    // Dividing instead of multiplying avoids overflow for a huge num, and once this test passes,
    // e.num * per is at most the data size.
    if (e.num > (ply->fileSize - headerEnd) / per) {
      std::fprintf(stderr, "ply: element '%s' claims %lld items, more than the file holds\n", e.name.c_str(),
                   static_cast<long long>(e.num));
      ply_close(ply);
      return nullptr;
    }
    need += e.num * per;
  }
  // Elements that fit one by one may not fit together: with 1000 bytes of data, two elements of 60
  // items at 12 bytes each pass the test above (60 <= 83) but need 1440 bytes in all.
  if (need > ply->fileSize - headerEnd) {
    std::fprintf(stderr, "ply: the elements need more bytes than the file holds\n");
    ply_close(ply);
    return nullptr;
  }
  elementNames.clear();
  for (const PlyElement& e : ply->elems) elementNames.push_back(e.name);
  return ply;
}

PlyElement* ply_get_element_description(PlyFile* ply, const char* elementName, int64_t& count,
                                        int& propertyCount) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) return nullptr;
  count = e->num;
  propertyCount = int(e->props.size());
  return e;
}

bool ply_get_element_setup(PlyFile* ply, const char* elementName, int propertyCount, const PlyProperty* props) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_elements_setup: can't find element '%s'\n", elementName);
    return false;
  }
  ply->which_elem = e;
  bool all = true;
  // The call stands before && all, so the remaining properties are still requested after one has
  // failed.
  for (int i = 0; i < propertyCount; i++) all = ply_get_property(ply, elementName, &props[i]) && all;
  return all;
}

// Takes just the memory side from prop: the types and offsets in the caller's record. The types in
// the file stay as the header gave them. The element also becomes the current one for
// ply_get_element.
bool ply_get_property(PlyFile* ply, const char* elementName, const PlyProperty* prop) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) return false;
  ply->which_elem = e;
  for (size_t i = 0; i < e->props.size(); i++) {
    if (e->props[i].name != prop->name) continue;
    if (!validType(prop->internal_type) || (prop->is_list && !validType(prop->count_internal))) return false;
    e->props[i].internal_type = prop->internal_type;
    e->props[i].offset = prop->offset;
    e->props[i].count_internal = prop->count_internal;
    e->props[i].count_offset = prop->count_offset;
    e->store_prop[i] = 1;
    return true;
  }
  std::fprintf(stderr, "Warning:  Can't find property '%s' in element '%s'\n", prop->name.c_str(), elementName);
  return false;
}

// Reads one item: the requested properties into the record, the others into
// the other-properties block when there is one.
static bool readItem(PlyFile* ply, const PlyElement* e, char* record, char* other) {
  AsciiItem ascii;
  if (ply->file_type == PLY_ASCII) {
    std::string line;
    do {
      if (!readLine(ply->fp, line)) {
        std::fprintf(stderr, "ply_get_element: unexpected end of file\n");
        return false;
      }
      ascii.words = splitWords(line);
    } while (ascii.words.empty());
  }
  auto read = [&](int type, Value& v) {
    return ply->file_type == PLY_ASCII ? ascii.take(type, v) : readBinary(ply, type, v);
  };
  for (size_t j = 0; j < e->props.size(); j++) {
    const PlyProperty& p = e->props[j];
    // With neither a request nor a block the value is still read, because the next property's
    // position depends on it, but it is not stored.
    const bool store = e->store_prop[j] != 0 || other;
    char* out = e->store_prop[j] ? record : other;
    if (p.is_list) {
      Value countValue;
      if (!read(p.count_external, countValue)) {
        std::fprintf(stderr, "ply_get_element: unexpected end of file\n");
        return false;
      }
      const int64_t n = countValue.i;
      // The list must fit what is left: the words of the item's line (ASCII)
      // or the bytes of the file (binary).
      const int64_t room = ply->file_type == PLY_ASCII ? int64_t(ascii.words.size() - ascii.next)
                                                       : bytesLeft(ply) / PlyTypeSize(p.external_type);
      // Tested before the allocation, so a wrong count cannot ask for more items than the input
      // could supply. With 100 bytes left and 4-byte items, room is 25.
      if (n < 0 || n > room) {
        std::fprintf(stderr, "ply_get_element: list of %lld items does not fit the file\n", static_cast<long long>(n));
        return false;
      }
      char* items = nullptr;
      if (store) {
        toMemory(out + p.count_offset, p.count_internal, countValue, false);
        if (n > 0) {
          // Allocated with malloc, so a list in the caller's record has to be released with free,
          // as releaseBlock does for blocks. An empty list gets a null pointer.
          items = static_cast<char*>(std::malloc(size_t(n) * PlyTypeSize(p.internal_type)));
          if (!items) {
            std::fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
            return false;
          }
        }
        // The pointer is stored before the items are read; if an item fails, it is replaced by
        // null after the free so that releaseBlock does not free it again.
        std::memcpy(out + p.offset, &items, sizeof(items));
      }
      for (int64_t k = 0; k < n; k++) {
        Value v;
        if (!read(p.external_type, v)) {
          std::fprintf(stderr, "ply_get_element: unexpected end of file\n");
          if (store) {
            std::free(items);
            items = nullptr;
            std::memcpy(out + p.offset, &items, sizeof(items));
          }
          return false;
        }
        if (store) toMemory(items + k * PlyTypeSize(p.internal_type), p.internal_type, v, isFloating(p.external_type));
      }
    } else {
      Value v;
      if (!read(p.external_type, v)) {
        std::fprintf(stderr, "ply_get_element: unexpected end of file\n");
        return false;
      }
      if (store) toMemory(out + p.offset, p.internal_type, v, isFloating(p.external_type));
    }
  }
  return true;
}

// Frees the lists of the given properties held in a block, then the block.
static void releaseBlock(const std::vector<PlyProperty>& props, const std::vector<char>* stored, void* block) {
  if (!block) return;
  for (size_t j = 0; j < props.size(); j++) {
    // stored is given when props also lists requested properties: their lists sit in the caller's
    // record, not in this block. It is null when props describes the block alone.
    if (!props[j].is_list || (stored && (*stored)[j])) continue;
    void* items = nullptr;
    std::memcpy(&items, static_cast<char*>(block) + props[j].offset, sizeof items);
    std::free(items);
  }
  std::free(block);
}

bool ply_get_element(PlyFile* ply, void* record) {
  PlyElement* e = ply->which_elem;
  if (!e) return false;
  char* out = static_cast<char*>(record);
  char* other = nullptr;
  if (e->other_offset >= 0) {
    // Zeroed, so that list pointers not reached by a failed read are null when releaseBlock frees
    // them. The size is at least 1 because calloc of 0 bytes may return null, which would look
    // like a failure.
    other = static_cast<char*>(std::calloc(1, size_t(std::max(1, e->other_size))));
    if (!other) {
      std::fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
      return false;
    }
  }
  const bool ok = readItem(ply, e, out, other);
  if (e->other_offset >= 0) {
    // A failed item leaves no half-read block behind.
    if (!ok) releaseBlock(e->props, &e->store_prop, other), other = nullptr;
    // Written also after a failed item, so the record then holds null and not a dangling pointer.
    // On success the block can be reached through the record alone.
    std::memcpy(out + e->other_offset, &other, sizeof other);
  }
  return ok;
}

PlyOtherElems::~PlyOtherElems() {
  for (PlyOtherElem& elem : other_list)
    for (void* block : elem.other_data) releaseBlock(elem.other_props.props, nullptr, block);
}

// Collects the properties not requested so far, so it must come after the calls that request
// properties. From then on ply_get_element allocates a block for them per item and puts its
// address at offset in the record.
std::unique_ptr<PlyOtherProp> ply_get_other_properties(PlyFile* ply, const char* elementName, int offset) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elementName);
    return nullptr;
  }
  ply->which_elem = e;
  auto other = std::make_unique<PlyOtherProp>();
  other->name = elementName;
  // Each kept value stays in its file type; a list keeps its count, then the
  // pointer to its items.
  int size = 0;
  for (size_t j = 0; j < e->props.size(); j++) {
    if (e->store_prop[j]) continue;
    PlyProperty& p = e->props[j];
    p.internal_type = p.external_type;
    if (p.is_list) {
      p.count_internal = p.count_external;
      // Offsets are packed without padding: a list with a uchar count at 0 has its pointer at 1,
      // and the next property starts at 9 with 8-byte pointers.
      p.count_offset = size;
      size += PlyTypeSize(p.count_external);
      p.offset = size;
      size += int(sizeof(void*));
    } else {
      p.offset = size;
      size += PlyTypeSize(p.external_type);
    }
    other->props.push_back(p);
  }
  other->size = size;
  e->other_offset = offset;
  e->other_size = size;
  return other;
}

// Keeps the items of an element the caller has no record for. The record passed to ply_get_element
// is a single pointer, filled through offset 0, so no property of the element may have been
// requested before.
std::shared_ptr<PlyOtherElems> ply_get_other_element(PlyFile* ply, const char* elementName, int64_t elementCount) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_get_other_element: can't find element '%s'\n", elementName);
    return nullptr;
  }
  if (!ply->other_elems) ply->other_elems = std::make_shared<PlyOtherElems>();
  PlyOtherElem elem;
  elem.elem_name = elementName;
  elem.elem_count = elementCount;
  std::unique_ptr<PlyOtherProp> props = ply_get_other_properties(ply, elementName, 0);
  elem.other_props = *props;
  // Limited by e->num, which ply_read has checked against the file size, so an excessive
  // elementCount does not claim memory in advance.
  elem.other_data.reserve(size_t(std::max<int64_t>(0, std::min(elementCount, e->num))));
  for (int64_t i = 0; i < elementCount; i++) {
    void* block = nullptr;
    if (!ply_get_element(ply, &block)) {
      // elem has not joined other_list yet, so the destructor of PlyOtherElems would not free
      // these blocks.
      for (void* b : elem.other_data) releaseBlock(elem.other_props.props, nullptr, b);
      return nullptr;
    }
    elem.other_data.push_back(block);
  }
  ply->other_elems->other_list.push_back(std::move(elem));
  return ply->other_elems;
}

// Nothing to do: the blocks are freed by the destructor once the last shared_ptr is gone.
void ply_free_other_elements(PlyOtherElems*) {}

const std::vector<std::string>& ply_get_comments(PlyFile* ply) { return ply->comments; }
const std::vector<std::string>& ply_get_obj_info(PlyFile* ply) { return ply->obj_info; }
void ply_get_info(PlyFile* ply, float& version, int& fileType) {
  version = ply->version;
  fileType = ply->file_type;
}

PlyFile* ply_open_for_writing(const char* name, const std::vector<std::string>& elementNames, int fileType,
                              float& version) {
  if (!name) return nullptr;
  FILE* fp = std::fopen(withExtension(name).c_str(), "wb");
  if (!fp) return nullptr;
  PlyFile* ply = ply_write(fp, elementNames, fileType);
  if (ply) version = ply->version;
  return ply;
}

// Takes over fp, which is closed when the type is refused. The elements get names only; counts and
// properties must be described before ply_header_complete writes them.
PlyFile* ply_write(FILE* fp, const std::vector<std::string>& elementNames, int fileType) {
  if (!fp) return nullptr;
  if (fileType != PLY_ASCII && fileType != PLY_BINARY_BE && fileType != PLY_BINARY_LE) {
    std::fclose(fp);
    return nullptr;
  }
  auto ply = new PlyFile;
  ply->fp = fp;
  ply->file_type = fileType;
  ply->version = 1.0f;
  for (const std::string& n : elementNames) {
    PlyElement e;
    e.name = n;
    ply->elems.push_back(e);
  }
  return ply;
}

bool ply_element_count(PlyFile* ply, const char* elementName, int64_t count) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_element_count: can't find element '%s'\n", elementName);
    return false;
  }
  e->num = count;
  return true;
}

// Replaces the element's properties and marks them with 1, as taken from the caller's record,
// unlike addOtherProperties, whose 0 means the separate block.
bool ply_describe_element(PlyFile* ply, const char* elementName, int64_t count, int propertyCount,
                          const PlyProperty* props) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_describe_element: can't find element '%s'\n", elementName);
    return false;
  }
  e->num = count;
  e->props.assign(props, props + propertyCount);
  e->store_prop.assign(propertyCount, 1);
  return true;
}

bool ply_describe_property(PlyFile* ply, const char* elementName, const PlyProperty* prop) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_describe_property: can't find element '%s'\n", elementName);
    return false;
  }
  e->props.push_back(*prop);
  e->store_prop.push_back(1);
  return true;
}

// The 0 in store_prop sends ply_put_element to the block whose address lies at offset in the
// record. The properties go after those already described and keep the offsets they have within
// the block.
static void addOtherProperties(PlyElement* e, const PlyOtherProp* other, int offset) {
  for (const PlyProperty& p : other->props) {
    e->props.push_back(p);
    e->store_prop.push_back(0);
  }
  e->other_offset = offset;
  e->other_size = other->size;
}

bool ply_describe_other_properties(PlyFile* ply, const PlyOtherProp* other, int offset) {
  PlyElement* e = other ? findElement(ply, other->name.c_str()) : nullptr;
  if (!e) {
    std::fprintf(stderr, "ply_describe_other_properties: can't find element '%s'\n",
                 other ? other->name.c_str() : "");
    return false;
  }
  addOtherProperties(e, other, offset);
  return true;
}

// Counts the items by the blocks actually held. The shared pointer is stored so that the blocks
// live until ply_put_other_elements writes them. Call it before the header is written.
void ply_describe_other_elements(PlyFile* ply, std::shared_ptr<PlyOtherElems> otherElems) {
  if (!otherElems) return;
  for (const PlyOtherElem& elem : otherElems->other_list) {
    PlyElement e;
    e.name = elem.elem_name;
    e.num = int64_t(elem.other_data.size());
    ply->elems.push_back(e);
    // The new element itself, also when the file has one of the same name.
    addOtherProperties(&ply->elems.back(), &elem.other_props, 0);
  }
  ply->other_elems = std::move(otherElems);
}

bool ply_put_other_elements(PlyFile* ply) {
  if (!ply->other_elems) return true;
  for (const PlyOtherElem& elem : ply->other_elems->other_list) {
    if (!ply_put_element_setup(ply, elem.elem_name.c_str())) return false;
    for (void* block : elem.other_data)
      if (!ply_put_element(ply, &block)) return false;
  }
  return true;
}

void ply_put_comment(PlyFile* ply, const char* comment) { ply->comments.emplace_back(comment); }
void ply_put_obj_info(PlyFile* ply, const char* info) { ply->obj_info.emplace_back(info); }

bool ply_header_complete(PlyFile* ply) {
  // The text is built in full first, so a bad file type is refused with nothing written. The items
  // must then be put in the order of the elements listed here.
  std::ostringstream h;
  h << "ply\n";
  switch (ply->file_type) {
    case PLY_ASCII: h << "format ascii 1.0\n"; break;
    case PLY_BINARY_BE: h << "format binary_big_endian 1.0\n"; break;
    case PLY_BINARY_LE: h << "format binary_little_endian 1.0\n"; break;
    default:
      std::fprintf(stderr, "ply_header_complete: bad file type = %d\n", ply->file_type);
      return false;
  }
  for (const std::string& c : ply->comments) h << "comment " << c << "\n";
  for (const std::string& c : ply->obj_info) h << "obj_info " << c << "\n";
  for (const PlyElement& e : ply->elems) {
    h << "element " << e.name << " " << e.num << "\n";
    for (const PlyProperty& p : e.props) {
      if (p.is_list)
        h << "property list " << PlyTypeName(p.count_external) << " " << PlyTypeName(p.external_type) << " " << p.name
          << "\n";
      else
        h << "property " << PlyTypeName(p.external_type) << " " << p.name << "\n";
    }
  }
  h << "end_header\n";
  const std::string text = h.str();
  if (std::fwrite(text.data(), 1, text.size(), ply->fp) != text.size()) {
    std::fprintf(stderr, "PLY ERROR: fwrite() failed -- aborting.\n");
    return false;
  }
  return true;
}

bool ply_put_element_setup(PlyFile* ply, const char* elementName) {
  PlyElement* e = findElement(ply, elementName);
  if (!e) {
    std::fprintf(stderr, "ply_elements_setup: can't find element '%s'\n", elementName);
    return false;
  }
  ply->which_elem = e;
  return true;
}

bool ply_put_element(PlyFile* ply, const void* record) {
  const PlyElement* e = ply->which_elem;
  if (!e) return false;
  const char* own = static_cast<const char*>(record);
  const char* other = nullptr;
  if (e->other_offset >= 0) std::memcpy(&other, own + e->other_offset, sizeof other);
  for (size_t j = 0; j < e->props.size(); j++) {
    const PlyProperty& p = e->props[j];
    const char* in = e->store_prop[j] ? own : other;
    // A null block matters only when a property needs it, so a record without one passes if the
    // element has no other properties.
    if (!in) {
      std::fprintf(stderr, "ply_put_element: no block of other properties for '%s'\n", p.name.c_str());
      return false;
    }
    if (p.is_list) {
      const Value count = fromMemory(in + p.count_offset, p.count_internal);
      if (!writeValue(ply, p.count_external, count, false)) return false;
      const char* items = nullptr;
      std::memcpy(&items, in + p.offset, sizeof(items));
      // With a count of 0 the loop does not run, so items may be null.
      for (int64_t k = 0; k < count.i; k++) {
        const Value v = fromMemory(items + k * PlyTypeSize(p.internal_type), p.internal_type);
        if (!writeValue(ply, p.external_type, v, isFloating(p.internal_type))) return false;
      }
    } else {
      const Value v = fromMemory(in + p.offset, p.internal_type);
      if (!writeValue(ply, p.external_type, v, isFloating(p.internal_type))) return false;
    }
  }
  if (ply->file_type == PLY_ASCII && std::fprintf(ply->fp, "\n") < 0) {
    std::fprintf(stderr, "PLY ERROR: fprintf() failed -- aborting.\n");
    return false;
  }
  return true;
}

// Closes the stream, also one that was passed in to ply_read or ply_write, and gives up ply's
// share of the kept blocks, which may live on with other owners.
void ply_close(PlyFile* ply) {
  if (!ply) return;
  if (ply->fp) std::fclose(ply->fp);
  delete ply;
}

}  // namespace poisson
