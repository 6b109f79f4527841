#include "core/commands/commands.hpp"

#include "core/bridge/arguments.hpp"
#include "core/image/process_image.hpp"

#include <cstdlib>

namespace calvora::commands {

using bridge::Reply;

std::string get_display()
{
    char const* value = std::getenv("GDK_BACKEND");
    if (!value || !bridge::is_valid_utf8(value))
        return "unknown";
    return value;
}

static Reply process_image(bridge::Call const& call)
{
    auto data = bridge::required_argument<bridge::Bytes>(call, "data");
    if (data.is_error())
        return Reply::error(data.error().message);
    auto max_dimension = bridge::required_argument<std::uint32_t>(call, "maxDimension");
    if (max_dimension.is_error())
        return Reply::error(max_dimension.error().message);
    auto webp = image::process_image(data.value(), max_dimension.value());
    if (webp.is_error())
        return Reply::error(webp.error().message);
    return Reply::bytes(std::move(webp).value());
}

bool dispatch_service_hosts_command(config::ServiceHosts const& hosts, bridge::Call const& call, bridge::Responder const& respond)
{
    if (call.command != "get_service_hosts")
        return false;
    respond(Reply::json(bridge::Json { { "api", hosts.api }, { "generation", hosts.generation }, { "site", hosts.site } }));
    return true;
}

bool dispatch_command(bridge::Call const& call, bridge::Responder const& respond)
{
    if (call.command == "process_image") {
        respond(process_image(call));
        return true;
    }
    if (call.command == "get_display") {
        respond(Reply::json(get_display()));
        return true;
    }
    return false;
}

}
