#include "core/services/opener.hpp"

#include "core/bridge/arguments.hpp"

namespace calvora::services {

Result<std::string> link_to_open(bridge::Call const& call, config::OpenerScope const& scope)
{
    auto url = bridge::required_argument<std::string>(call, "url");
    if (url.is_error())
        return url.error();
    if (!scope.allows(url.value()))
        return Error { "Not allowed to open url " + url.value() };
    return std::move(url).value();
}

}
