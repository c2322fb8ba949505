#include "font_cache.h"

#include "plugin_state.h"

namespace eq {

HFONT GetFont(int size, int weight) {
  if (weight == 600) weight = 700;
  int height = -static_cast<int>(static_cast<double>(Scale) * size + 0.5);
  for (const FontCacheEntry& entry : FontCache) {
    if (entry.height == height && entry.weight == weight) return entry.font;
  }
  HFONT font = CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           FF_SWISS | DEFAULT_PITCH, L"Segoe UI");
  // A font that cannot be made is cached as none too, so it is not retried on
  // every paint.
  FontCache.push_back({height, weight, font});
  return font;
}

}  // namespace eq
