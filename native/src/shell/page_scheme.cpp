#include "shell/page_scheme.hpp"

#include "config/app_config.hpp"
#include "shell/glib_ptr.hpp"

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
    auto file = files.resolve(path ? path : "");
    if (!file) {
        finish_with_error(request, "asset not found");
        return;
    }
    auto bytes = scheme::brotli_decompress(file->compressed);
    if (bytes.is_error()) {
        finish_with_error(request, bytes.error().message.c_str());
        return;
    }
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes).value());
    GBytesPtr body(g_bytes_new_with_free_func(owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), scheme::content_type_for(file->path).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_page_scheme(WebKitWebContext* context, scheme::PageFiles const& files)
{
    webkit_web_context_register_uri_scheme(
        context, config::page_scheme, serve_page_file, const_cast<scheme::PageFiles*>(&files), nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config::page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::page_scheme);
}

}
