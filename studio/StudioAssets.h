// The page's files, built into the program from studio/page/ (studio/embed.cmake).
#pragma once

#include <string_view>

namespace mvx::studio {

extern const std::string_view asset_index_html;
extern const std::string_view asset_studio_js;
extern const std::string_view asset_studio_css;

} // namespace mvx::studio
