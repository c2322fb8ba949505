// The main window's frame: header and footer labels, wizard buttons, page area.
#pragma once

namespace eq {

// Re-derives Scale from the main window's client width and lays out the frame
// and, when there is one, the page.
void LayoutFrame();

}  // namespace eq
