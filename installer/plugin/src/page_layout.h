// Layout of the current page dialog by its page key.
#pragma once

namespace eq {

// Sets the page's labels and places, re-fonts and subclasses the installer's
// controls for PageKey; an unknown key lays out nothing.
void LayoutPage();

}  // namespace eq
