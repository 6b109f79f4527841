#pragma once

// The host side of the command bridge, free of GTK.
//
// The shell feeds it in one of two ways and sends back what it gets, as is:
//   - a request of the call scheme: `Dispatcher::handle_http(HttpRequest, HttpResponder)`;
//   - a message of the webview's message channel (the fallback): `Dispatcher::handle_channel_message`.
// Both end in `Dispatcher::dispatch(Call, Responder)`, which checks the caller, then the grant table,
// then routes to the program's own command table or to a registered service command.
//
// Every responder here is called exactly once, possibly from another thread (SQL replies come from
// database workers); the shell marshals to the main thread itself.
//
// Set-up, once at start and before the first call:
//   auto key = make_invoke_key();                     // also placed in the page's user script
//   Dispatcher dispatcher(key.value(), permissions, commands::dispatch_command);
//   register_log_commands(dispatcher);
//   register_sql_commands(dispatcher, sql_service);
//   register_event_commands(dispatcher, event_hub);   // event_hub.emit(...) gives scripts to evaluate
//   register_window_commands(dispatcher, close_main_window);

#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "core/result.hpp"
#include "core/scheme/response.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace calvora::db {
class SqlService;
}

namespace calvora::bridge {

inline constexpr std::string_view page_origin = config::page_origin;
inline constexpr std::string_view main_window_label = "main";

// Ordered, so objects keep the member order they were sent or built in (row objects follow result columns).
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;
// Header names in lower case.
using HeaderMap = std::map<std::string, std::string>;

struct Call {
    // Decoded, for example "plugin:sql|select" or "get_display".
    std::string command;
    // The named arguments (a JSON object) or a raw-byte body.
    std::variant<Json, Bytes> payload { Json::object() };
    HeaderMap headers;
    // What the caller presented; `Dispatcher` checks all three before anything runs.
    std::string invoke_key;
    std::string origin;
    std::string view_uri;
    std::string window_label { main_window_label };
};

enum class ReplyStatus {
    Ok,
    Error,
};

enum class ReplyKind {
    Json,
    Text,
    Bytes,
};

struct Reply {
    // In the order of ReplyKind.
    using Body = std::variant<Json, std::string, Bytes>;

    ReplyStatus status { ReplyStatus::Ok };
    Body body;

    static Reply json(Json value) { return { ReplyStatus::Ok, Body(std::in_place_index<0>, std::move(value)) }; }
    static Reply text(std::string value) { return { ReplyStatus::Ok, Body(std::in_place_index<1>, std::move(value)) }; }
    static Reply bytes(Bytes value) { return { ReplyStatus::Ok, Body(std::in_place_index<2>, std::move(value)) }; }
    // Every error the page sees is a text.
    static Reply error(std::string message)
    {
        return { ReplyStatus::Error, Body(std::in_place_index<1>, std::move(message)) };
    }

    ReplyKind kind() const { return static_cast<ReplyKind>(body.index()); }
};

// Thread-safe; called exactly once.
using Responder = std::function<void(Reply)>;
using CommandHandler = std::function<void(Call, Responder)>;
// The program's own commands (bare names). Answers whether it handled the call; when it did not,
// it has not called the responder.
using OwnCommandTable = std::function<bool(Call const&, Responder const&)>;

// 128 random bits as 32 lower-case hex digits, from the kernel's random source.
Result<std::string> make_invoke_key();

// The call scheme's path, still percent-encoded as the webview hands it ("/plugin%3Asql%7Cselect"),
// decoded exactly once. A malformed escape or a name that is not UTF-8 is refused.
Result<std::string> decode_command_path(std::string_view raw_path);

struct HttpRequest {
    std::string method {};
    // As given by the webview, still encoded.
    std::string path {};
    // Names in any case; matched without regard to case.
    std::vector<std::pair<std::string, std::string>> headers {};
    Bytes body {};
    // The URI of the view that made the request.
    std::string view_uri {};
};

using HttpResponse = scheme::Response;

using HttpResponder = std::function<void(HttpResponse)>;

// How a reply's body may cross the call scheme: as it is, or in zlib format when the caller asked for
// that with "Calvora-Accept-Body-Encoding: deflate" (large bodies only; see compress_body).
enum class BodyEncoding {
    Identity,
    Deflate,
};

// The response of the call scheme for a reply: status 200, "Calvora-Ipc-Status" ok or error, the body
// with its content type, and the CORS headers that let the page read them. A compressed body carries
// "Calvora-Body-Encoding: deflate" and its inflated length in "Calvora-Body-Size".
HttpResponse make_http_response(Reply const&, BodyEncoding accepted = BodyEncoding::Identity);

class Dispatcher {
public:
    // `permissions` must outlive the dispatcher.
    Dispatcher(std::string invoke_key, config::PermissionSet const& permissions, OwnCommandTable own_commands);

    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    // Registers "plugin:<plugin>|<command>". Only before the first call.
    void add_command(std::string const& plugin, std::string const& command, CommandHandler);

    // Answers every call exactly once, refusals and unknown commands included. Exceptions stay inside.
    void dispatch(Call, Responder) const;

    // A request of the call scheme: OPTIONS gets the CORS preflight answer, methods other than POST
    // get 405, a POST is decoded and dispatched. The origin is taken from the "Origin" header.
    void handle_http(HttpRequest, HttpResponder) const;

    // A message of the fallback channel, as JSON text:
    //   {"command", "key", "payloadKind": "json"|"bytes", "payload", "headers"}
    // with a bytes payload in base64. `origin` and `view_uri` are those of the view the message came
    // from. The answer is JSON text: {"status": "ok"|"error", "kind": "json"|"text"|"bytes", "body"},
    // bytes in base64.
    void handle_channel_message(
        std::string_view message, std::string origin, std::string view_uri, std::function<void(std::string)>) const;

private:
    Result<void> check_caller(Call const&) const;
    void route(Call, Responder const&) const;

    std::string m_invoke_key;
    config::PermissionSet const& m_permissions;
    OwnCommandTable m_own_commands;
    std::map<std::string, std::map<std::string, CommandHandler, std::less<>>, std::less<>> m_plugins;
};

// Host events delivered to the page's "plugin:event|listen" callbacks. Thread-safe.
class EventHub {
public:
    // Answers the listener's number.
    std::uint32_t listen(std::string event, std::uint32_t handler);

    // One script per listener of `event`, each calling
    // window.__calvoraRunCallback(handler, {event, id, payload}); the shell evaluates them in the page.
    std::vector<std::string> emit(std::string_view event, Json const& payload) const;

private:
    struct Listener {
        std::uint32_t id { 0 };
        std::string event;
        std::uint32_t handler { 0 };
    };

    mutable std::mutex m_mutex;
    std::uint32_t m_next_id { 0 };
    std::vector<Listener> m_listeners;
};

// A script that calls window.__calvoraRunCallback(callback, payload); `payload` is spliced as JSON that
// is also safe JavaScript (no raw U+2028, U+2029 or "<", invalid UTF-8 replaced).
std::string callback_script(std::uint32_t callback, Json const& payload);

// "plugin:log|log": the page's records, written through the installed logger.
void register_log_commands(Dispatcher&);
// "plugin:sql|load", "select" and "execute"; `sql` must outlive the dispatcher.
void register_sql_commands(Dispatcher&, db::SqlService& sql);
// "plugin:event|listen"; `events` must outlive the dispatcher.
void register_event_commands(Dispatcher&, EventHub& events);
// "plugin:window|close" calls `close_window`, which closes the window as its close button does.
void register_window_commands(Dispatcher&, std::function<void()> close_window);

}
