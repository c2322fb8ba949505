// Bytes read as UTF-8 where every ill-formed sequence becomes U+FFFD, one replacement per
// maximal subpart (the Unicode standard's substitution, as browsers decode).
#pragma once

#include <string>
#include <string_view>

namespace eq {

std::string utf8_lossy(std::string_view bytes);

}  // namespace eq
