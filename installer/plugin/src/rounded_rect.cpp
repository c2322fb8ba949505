/*
 * Builds the figure clockwise from the left end of the top left arc, each arc inscribed in a
 * square of twice the radius.
 */
#include "rounded_rect.h"

namespace eq {

void AddRoundedRect(GpPath* path, float x, float y, float width, float height, float radius) {
  float d = 2 * radius;
  GdipAddPathArc(path, x, y, d, d, 180, 90);
  GdipAddPathArc(path, x + width - d, y, d, d, 270, 90);
  GdipAddPathArc(path, x + width - d, y + height - d, d, d, 0, 90);
  GdipAddPathArc(path, x, y + height - d, d, d, 90, 90);
  GdipClosePathFigure(path);
}

}  // namespace eq
