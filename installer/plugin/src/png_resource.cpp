/*
 * Turns an image resource of this library into a GDI+ bitmap by way of a memory stream. GDI+ must
 * be running before the call, and the caller owns the result and frees it with GdipDisposeImage.
 */
#include "png_resource.h"

#include <shlwapi.h>

#include "plugin_state.h"

namespace eq {

GpBitmap* LoadPngResource(int id) {
  HRSRC resource = FindResourceW(ModuleHandle, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
  if (resource == nullptr) return nullptr;
  // Resource memory belongs to the loaded module, so the early returns have nothing to release.
  HGLOBAL loaded = LoadResource(ModuleHandle, resource);
  if (loaded == nullptr) return nullptr;
  const void* bytes = LockResource(loaded);
  DWORD size = SizeofResource(ModuleHandle, resource);
  if (bytes == nullptr || size == 0) return nullptr;

  // The stream holds its own copy of the bytes and is released below whether or not decoding
  // worked.
  IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
  if (stream == nullptr) return nullptr;
  GpBitmap* decoded = nullptr;
  GpBitmap* converted = nullptr;
  if (GdipCreateBitmapFromStream(stream, &decoded) == Ok && decoded != nullptr) {
    UINT width = 0;
    UINT height = 0;
    // Converted once here so that scaled drawing needs no conversion per paint.
    if (GdipGetImageWidth(decoded, &width) == Ok && GdipGetImageHeight(decoded, &height) == Ok &&
        GdipCloneBitmapAreaI(0, 0, static_cast<INT>(width), static_cast<INT>(height),
                             PixelFormat32bppPARGB, decoded, &converted) != Ok) {
      converted = nullptr;
    }
    GdipDisposeImage(decoded);
  }
  stream->Release();
  return converted;
}

}  // namespace eq
