// Bounded reading of the keyframe files the scanner left in its folder.
//
// The folder is the host's, so its files may have been replaced by anything:
// a FIFO (an open for reading would wait for a writer for ever), a link to a
// device such as /dev/zero (endless), a huge file, an image whose header
// claims a size far beyond the keyframes', or text nested deeper than a YAML
// parser's stack allows. These helpers refuse each of them with a reason
// before anything large is allocated or parsed.
#pragma once

#include <cstddef>
#include <string>

namespace velan::scanner {

// The largest image and depth file a keyframe of width x height can leave.
// The image is a JPEG (never more than a few bytes per pixel, whatever its
// quality); the depth file is YAML text of one depth and three colour
// numbers per pixel, each at most about 16 characters.
std::size_t maxKeyframeImageBytes(int width, int height);
std::size_t maxKeyframeDepthFileBytes(int width, int height);

// Reads the whole of a regular file of at most maxBytes into bytes. Opens
// without blocking and checks the opened file's type, so a FIFO, a device or
// a folder (also behind a link) is refused at once. False with a reason in
// error otherwise.
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& error);

// The size a JPEG's frame header declares, read without decoding any pixels.
// False when bytes hold no JPEG frame header.
bool jpegFrameSize(const std::string& bytes, int& width, int& height);

// True when no line of text nests more than maxDepth levels: flow brackets
// ('[', '{'), block sequence entries ("- ") and indentation steps of three
// spaces together. The depth files the scanner writes reach four.
bool nestingWithin(const std::string& text, int maxDepth);

// The nesting a depth file may have: far above what the scanner writes, far
// below what exhausts a parser's stack.
constexpr int kMaxDepthFileNesting = 16;

}  // namespace velan::scanner
