// The page's files, compiled into the program (from src/line/page by
// cmake/EmbedFiles.cmake): a line often has no Internet, so torvi-line
// serves everything the page loads itself.
#ifndef TORVI_LINE_PAGE_ASSETS_H
#define TORVI_LINE_PAGE_ASSETS_H

#include <cstddef>

struct CPageAsset {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};

// The files by their name in src/line/page; null when there is none.
const CPageAsset* PageAsset(const char* name);

#endif
