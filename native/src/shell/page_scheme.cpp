/*
 * Connects a web context's page scheme to the page files: each request's path is looked up, and
 * the result finishes the request with either a response or a not-found error.
 */
#include "shell/page_scheme.hpp"

#include "config/app_config.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/scheme_response.hpp"

namespace calvora::shell {

static void finish_with_error(WebKitURISchemeRequest* request, char const* message)
{
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

static void serve_page_file(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto const& files = *static_cast<scheme::PageFiles const*>(user_data);
    char const* path = webkit_uri_scheme_request_get_path(request);
    // A null path is looked up as an empty one, so respond is not handed a null pointer.
    auto response = files.respond(path ? path : "");
    if (response.is_error()) {
        finish_with_error(request, response.error().message.c_str());
        return;
    }
    finish_scheme_request(request, std::move(response).value());
}

void register_page_scheme(WebKitWebContext* context, scheme::PageFiles const& files)
{
    // The context keeps just the address of the files and gets no destroy notify, so they must
    // outlive it.
    webkit_web_context_register_uri_scheme(
        context, config::page_scheme, serve_page_file, const_cast<scheme::PageFiles*>(&files), nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config::page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::page_scheme);
}

}
