#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace calvora::scheme {

// The answer to a request of one of the program's own schemes.
struct Response {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

}
