/*
 * Tells gzip data from plain text by peeking at one byte.
 */
#include "utils/bedtools/fileType.h"

bool isGzipFile(std::istream* file) {
    return file != nullptr && file->peek() == 31;
}
