/*
 * Answers the program's own commands, which convert a picture or report settings of this run. The
 * dispatch functions compare the command's name and respond before returning true; on false they
 * have not touched the responder, so the caller can try elsewhere. A picture's two ways of
 * arriving meet in process_picture.
 */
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

// The page sends a picture as the raw body with the bound in the "maxDimension" header, so that its
// bytes never pass through JSON; a JSON object of both arguments is read as well.
static Result<std::uint32_t> bound_from_header(std::string const& header)
{
    // Parsing without exceptions turns "512" into a number. Text that is not JSON, such as abc, is
    // kept as a string, so decode_value words the error as for any other wrong type.
    auto value = bridge::Json::parse(header, nullptr, false);
    if (value.is_discarded())
        value = header;
    std::uint32_t bound = 0;
    if (auto failure = bridge::decode_value(value, bound))
        return Error { bridge::invalid_args_text("process_image", "maxDimension", *failure) };
    return bound;
}

static Reply process_picture(bridge::Bytes const& data, Result<std::uint32_t> const& max_dimension)
{
    // The bound is checked before any work is done on the picture.
    if (max_dimension.is_error())
        return Reply::error(max_dimension.error().message);
    auto webp = image::process_image(data, max_dimension.value());
    if (webp.is_error())
        return Reply::error(webp.error().message);
    return Reply::bytes(std::move(webp).value());
}

static Reply process_image(bridge::Call const& call)
{
    auto const* body = std::get_if<bridge::Bytes>(&call.payload);
    // The header counts only with a raw body. Raw bytes without it fall through to
    // required_argument, which refuses them for lack of named arguments.
    if (auto header = call.headers.find("maxdimension"); body && header != call.headers.end())
        return process_picture(*body, bound_from_header(header->second));
    auto data = bridge::required_argument<bridge::Bytes>(call, "data");
    if (data.is_error())
        return Reply::error(data.error().message);
    return process_picture(data.value(), bridge::required_argument<std::uint32_t>(call, "maxDimension"));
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
