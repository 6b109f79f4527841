#pragma once

#include "core/scheme/page_files.hpp"

#include <span>

namespace calvora::shell {

// The page's built files, compressed into the program at build time.
std::span<scheme::PageFile const> embedded_page_files();

}
