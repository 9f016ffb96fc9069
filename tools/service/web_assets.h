// The page's files, built into the program from tools/service/web/
// (embed_web.cmake), so that what is served is what was built and nothing
// is read from disk at run time.
#pragma once

#include <cstddef>

namespace livescan::service {

struct WebAsset {
    const char* path;  // "/app.js"
    const char* mediaType;
    const unsigned char* data;
    std::size_t size;
};

// The files; the last entry has a null path.
extern const WebAsset kWebAssets[];

}  // namespace livescan::service
