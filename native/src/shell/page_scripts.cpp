#include "shell/page_scripts.hpp"

#include "config/app_config.hpp"

namespace calvora::shell {

void add_page_script(WebKitUserContentManager* content, std::string const& source)
{
    std::string placed = source;
    // The allow list can name no port, so on the development server the script checks the origin itself.
    if constexpr (config::development_server)
        placed = "if (location.origin === '" + std::string(config::page_origin) + "') {\n" + source + "\n}";
    char const* allow_list[] = { config::page_script_pattern, nullptr };
    auto* script = webkit_user_script_new(placed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}
