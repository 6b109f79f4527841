/*
 * Connects the web view with the dispatcher. Page calls arrive as requests to a custom URI scheme
 * or as script messages with a reply; both are turned into plain data, given to the dispatcher
 * with a callback, and answered on the main thread. Since an answer can come after the WebKit
 * handler has returned, both paths take references first and drop them once they have answered.
 * Events go the other way, as scripts run in the view.
 */
#include "shell/bridge_host.hpp"

#include "config/app_config.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_scripts.hpp"
#include "shell/scheme_response.hpp"

#include <libsoup/soup.h>

#include <algorithm>

namespace calvora::shell {

// The body's length when the stream can tell it, so that a large body is read into place once.
static std::size_t known_body_size(GInputStream* stream)
{
    if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream)))
        return 0;
    auto* seekable = G_SEEKABLE(stream);
    // At the end of the stream the position equals the size; the second seek goes back so that
    // reading starts at the first byte. The 0 for an unknown size is harmless, as read_body()
    // grows its buffer when needed.
    if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr))
        return 0;
    auto size = g_seekable_tell(seekable);
    if (!g_seekable_seek(seekable, 0, G_SEEK_SET, nullptr, nullptr))
        return 0;
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

static bridge::Bytes read_body(WebKitURISchemeRequest* request)
{
    bridge::Bytes body;
    auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream)
        return body;
    // WebKit hands the body over as an in-memory stream, so reading it here does not block.
    constexpr std::size_t step = 1024 * 1024;
    // The extra byte leaves room after the body: for 5 MiB the buffer is at least 5 MiB + 1, so
    // the read that reports the end needs no further growth.
    body.reserve(known_body_size(stream.get()) + 1);
    std::size_t filled = 0;
    for (;;) {
        // Takes the whole reserved capacity or one step more than is filled, whichever is larger.
        if (body.size() == filled)
            body.resize(std::max(body.capacity(), filled + step));
        gssize count = g_input_stream_read(stream.get(), body.data() + filled, body.size() - filled, nullptr, nullptr);
        if (count <= 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    body.resize(filled);
    return body;
}

static std::vector<std::pair<std::string, std::string>> read_headers(WebKitURISchemeRequest* request)
{
    std::vector<std::pair<std::string, std::string>> headers;
    SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!soup_headers)
        return headers;
    SoupMessageHeadersIter iterator;
    soup_message_headers_iter_init(&iterator, soup_headers);
    char const* name;
    char const* value;
    while (soup_message_headers_iter_next(&iterator, &name, &value))
        headers.emplace_back(name, value);
    return headers;
}

static std::string view_uri_of(WebKitWebView* view)
{
    char const* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
}

void BridgeHost::on_call_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto* self = static_cast<BridgeHost*>(user_data);
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    char const* path = webkit_uri_scheme_request_get_path(request);
    bridge::HttpRequest http {
        .method = method ? method : "GET",
        .path = path ? path : "",
        .headers = read_headers(request),
        .body = read_body(request),
        .view_uri = view_uri_of(webkit_uri_scheme_request_get_web_view(request)),
    };
    // Keeps the request alive until it is answered. The callback gives this reference back, so it
    // must run exactly once.
    g_object_ref(request);
    self->m_dispatcher.handle_http(std::move(http), [request](bridge::HttpResponse response) {
        run_on_main_thread([request, response = std::move(response)]() mutable {
            finish_scheme_request(request, std::move(response));
            g_object_unref(request);
        });
    });
}

gboolean BridgeHost::on_channel_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer user_data)
{
    auto* self = static_cast<BridgeHost*>(user_data);
    GCharPtr text(jsc_value_to_json(message, 0));
    auto* context = jsc_value_get_context(message);
    // The answer is built in this context and sent through this reply, so both must outlive the
    // handler; the callback releases them after their last use.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    auto view_uri = view_uri_of(self->m_view);
    // The channel carries no origin of its own; the view shows only the page, whose origin this is.
    std::string origin = view_uri.starts_with(config::page_start_url) ? config::page_origin : "";
    self->m_dispatcher.handle_channel_message(
        text ? text.get() : "", origin, view_uri, [reply, context](std::string answer) {
            run_on_main_thread([reply, context, answer = std::move(answer)] {
                auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, answer.c_str()));
                webkit_script_message_reply_return_value(reply, value.get());
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        });
    return TRUE;
}

BridgeHost::BridgeHost(bridge::Dispatcher& dispatcher, bridge::EventHub& events, WebKitWebContext* context,
    WebKitWebView* view, std::string const& invoke_key)
    : m_dispatcher(dispatcher)
    , m_events(events)
    , m_view(view)
{
    // `this` is passed as a bare pointer here and to the signal below, so the object must stay at
    // its address for as long as either can call back.
    webkit_web_context_register_uri_scheme(context, config::call_scheme, on_call_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // Secure keeps calls from a secure page from being blocked as mixed content; CORS-enabled lets
    // a page of another origin send them.
    webkit_security_manager_register_uri_scheme_as_secure(security, config::call_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::call_scheme);

    auto* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "calvoraIpc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::calvoraIpc", G_CALLBACK(on_channel_message), this);

    // The key reaches only the page's own documents.
    add_page_script(content,
        "Object.defineProperty(window, '__calvoraIpc', { value: Object.freeze({ key: '" + invoke_key
            + "' }), enumerable: false, configurable: false, writable: false });");
}

// Unlike the answers, this does not switch to the main thread, so the caller must already be on
// it. No callback is given, so a script's result or error goes unseen.
void BridgeHost::emit(std::string_view event, bridge::Json const& payload)
{
    for (auto const& script : m_events.emit(event, payload))
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}
