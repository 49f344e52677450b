// The app's own origin (ludrix://localhost): the only place the window may
// show, the scheme handler serves, and the page bridge takes messages from.
#pragma once

#include <string_view>

namespace ludrix {

// True for the origin itself and any path below it; false for any other
// scheme, host or port, including hosts that merely begin with ours.
bool is_own_origin(std::string_view uri);

}  // namespace ludrix
