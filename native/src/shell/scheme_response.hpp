#pragma once

#include "core/scheme/response.hpp"

#include <webkit2/webkit2.h>

namespace calvora::shell {

// Answers a request of one of the program's own schemes. Main thread only.
void finish_scheme_request(WebKitURISchemeRequest*, scheme::Response);

}
