#pragma once

#include <string_view>

namespace pacenet::runtime {

// Names the calling thread for debuggers and `top -H`; Linux keeps at most 15 characters, so a
// longer name keeps its first 15.
void set_current_thread_name(std::string_view name);

}  // namespace pacenet::runtime
