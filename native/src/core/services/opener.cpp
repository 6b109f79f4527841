#include "core/services/opener.hpp"

#include "core/bridge/arguments.hpp"
#include "core/text/percent_encoding.hpp"

#include <algorithm>
#include <cctype>

namespace calvora::services {

static std::string lower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// Mail programs attach the local files that such a parameter names, so a link could send the user's files
// away. Read after every layer of escapes, so an encoded "?", "&" or name hides nothing.
static bool asks_for_attachment(std::string_view url)
{
    std::string decoded = lower(url);
    if (!decoded.starts_with("mailto:"))
        return false;
    for (;;) {
        auto once = text::percent_decode(decoded);
        if (once == decoded)
            break;
        decoded = lower(once);
    }
    std::size_t start = decoded.find('?');
    while (start != std::string::npos) {
        auto end = decoded.find_first_of("?&;", start + 1);
        auto parameter = std::string_view(decoded).substr(start + 1, end == std::string::npos ? end : end - start - 1);
        while (!parameter.empty() && std::isspace(static_cast<unsigned char>(parameter.front())))
            parameter.remove_prefix(1);
        if (parameter.starts_with("attach"))
            return true;
        start = end;
    }
    return false;
}

Result<std::string> link_to_open(bridge::Call const& call, config::OpenerScope const& scope)
{
    auto url = bridge::required_argument<std::string>(call, "url");
    if (url.is_error())
        return url.error();
    if (!scope.allows(url.value()) || asks_for_attachment(url.value()))
        return Error { "Not allowed to open url " + url.value() };
    return std::move(url).value();
}

}
