/*
 * Turns a response into WebKit's form and finishes the request with it. The body travels as a
 * memory stream over the original bytes, without a copy, and the status and headers are set before
 * the request is finished.
 */
#include "shell/scheme_response.hpp"

#include "shell/glib_ptr.hpp"

#include <libsoup/soup.h>

namespace calvora::shell {

void finish_scheme_request(WebKitURISchemeRequest* request, scheme::Response response)
{
    // The body's bytes go to GLib as they are; the vector is freed with the last reference.
    using Body = decltype(response.body);
    // WebKit may read the stream after this function has returned, so the bytes cannot stay in the
    // parameter.
    auto* owned = new Body(std::move(response.body));
    GBytesPtr body(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<Body*>(data); }, owned));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
    auto scheme_response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
    webkit_uri_scheme_response_set_status(scheme_response.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : response.headers) {
        // The type is set on the response itself and also stays in the header list; header names
        // ignore case.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(scheme_response.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // This call takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(scheme_response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, scheme_response.get());
}

}
