// Fonts by logical size and weight, made once per pixel height and weight.
#pragma once

#include <windows.h>

namespace eq {

// Segoe UI at the size's pixel height for the current Scale; weight 600 is
// made as 700. Gives none when the font cannot be made.
HFONT GetFont(int size, int weight);

}  // namespace eq
