#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace calvora::shell {

// Runs `source` at the start of every top-level document of the program's page, and of no other.
void add_page_script(WebKitUserContentManager*, std::string const& source);

}
