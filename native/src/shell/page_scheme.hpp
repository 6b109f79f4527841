#pragma once

#include "core/scheme/page_files.hpp"

#include <webkit2/webkit2.h>

namespace calvora::shell {

// Serves the embedded page files on the page scheme; every request gets a response or an error.
void register_page_scheme(WebKitWebContext*, scheme::PageFiles const&);

}
