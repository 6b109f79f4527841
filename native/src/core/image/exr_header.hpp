#pragma once

#include "core/image/decoders.hpp"
#include "core/result.hpp"

namespace calvora::image {

// Walks every header of an OpenEXR file exactly as the C++ reader will consume it, and refuses
// the file unless each attribute value fits in the bytes the file holds. That reader sizes an
// attribute's buffer from its declared size before reading it, so a short file claiming a
// gigabyte would otherwise cost a gigabyte.
Result<void> check_exr_header(Bytes data);

}
