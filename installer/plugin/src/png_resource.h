// Decoding a PNG held as an RCDATA resource of this library.
#pragma once

#include "gdiplus_flat.h"

namespace eq {

// A premultiplied 32-bit bitmap of the resource, or none when any step fails.
GpBitmap* LoadPngResource(int id);

}  // namespace eq
