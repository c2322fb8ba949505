// The rounded-rectangle figure shared by buttons, check boxes, cards and the
// progress bar.
#pragma once

#include "gdiplus_flat.h"

namespace eq {

// Adds a closed figure of four 90-degree corner arcs of radius r; GDI+ joins
// them with straight edges.
void AddRoundedRect(GpPath* path, float x, float y, float width, float height, float radius);

}  // namespace eq
