/*
 * Hands links to the system's default application. An injected page script catches left clicks
 * made without Meta or Alt on web, mail and telephone links and posts the address to the bridge
 * command. The command checks the address against the scope, then moves to the main thread, where
 * GIO starts the launch and its outcome answers the call.
 */
#include "shell/opener.hpp"

#include "config/app_config.hpp"
#include "core/services/opener.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_scripts.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace calvora::shell {

namespace {

// The call goes through the same bridge as every page call, so it meets the same scope check. Every
// clicked web, mail or telephone link goes to the system: the window itself never leaves the page.
constexpr char const* link_click_script_template = R"js((() => {
  const handedToSystem = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A");
    if (!link || !link.href) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!handedToSystem.has(url.protocol)) return;
    event.preventDefault();
    fetch("@CALL_URL@", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Calvora-Invoke-Key": window.__calvoraIpc.key },
      body: JSON.stringify({ url: url.toString() }),
    }).catch(() => {});
  });
})();)js";

std::string link_click_script()
{
    std::string script = link_click_script_template;
    // The escapes %3A and %7C stand for ':' and '|', so the path names the command
    // plugin:opener|open_url.
    std::string call_url = std::string(config::call_scheme) + "://localhost/plugin%3Aopener%7Copen_url";
    script.replace(script.find("@CALL_URL@"), std::string_view("@CALL_URL@").size(), call_url);
    return script;
}

// The launch finishes after this function has returned, so the responder moves to the heap and
// travels as the callback's user data.
void launch(std::string const& url, bridge::Responder respond)
{
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Takes ownership back, so the responder is freed on the success path and on the error
            // path alike.
            std::unique_ptr<bridge::Responder> respond(static_cast<bridge::Responder*>(data));
            GError* raw_error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw_error))
                return (*respond)(bridge::Reply::json(nullptr));
            GErrorPtr error(raw_error);
            (*respond)(bridge::Reply::error(error ? error->message : "the link could not be opened"));
        },
        new bridge::Responder(std::move(respond)));
}

}

void register_opener_commands(bridge::Dispatcher& dispatcher, config::OpenerScope const& scope)
{
    dispatcher.add_command("opener", "open_url", [&scope](bridge::Call call, bridge::Responder respond) {
        // An address that fails here is answered with its error at once, and nothing is queued for
        // the main thread.
        auto url = services::link_to_open(call, scope);
        if (url.is_error())
            return respond(bridge::Reply::error(url.error().message));
        // GIO finishes the launch on the main loop.
        run_on_main_thread([url = std::move(url).value(), respond = std::move(respond)] { launch(url, respond); });
    });
}

void install_link_click_script(WebKitWebView* view)
{
    add_page_script(webkit_web_view_get_user_content_manager(view), link_click_script());
}

}
