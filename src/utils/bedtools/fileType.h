#pragma once

#include <istream>

// True when the next byte of the stream is the first byte of the gzip magic
// number (31). The byte is looked at, not consumed.
bool isGzipFile(std::istream* file);
