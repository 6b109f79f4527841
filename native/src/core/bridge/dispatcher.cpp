/*
 * Takes calls from the page in two forms, a request of the call scheme or a JSON message, turns
 * each into a Call, and carries the Reply back in the form the call came in. Both entries read the
 * command and the caller's details first, run check_caller, and only then decode the payload or,
 * for a request, parse the body. They meet in dispatch, which checks the caller again because it
 * can also be called directly, and route picks the handler. From dispatch on, the responder is
 * wrapped so that copies held by handlers, on whatever thread, share one answered flag.
 */
#include "core/bridge/dispatcher.hpp"

#include "core/bridge/body_compression.hpp"
#include "core/bridge/byte_array_json.hpp"
#include "core/text/ascii.hpp"
#include "core/text/percent_encoding.hpp"

#include "core/bridge/arguments.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <span>

namespace calvora::bridge {

namespace {

    constexpr std::string_view plugin_prefix = "plugin:";
    // A page's script can read response headers like these across origins only when they are
    // listed here, so a new reply header meant for the page must be added.
    constexpr char const* expose_headers = "Calvora-Ipc-Status, Calvora-Body-Encoding, Calvora-Body-Size";
    constexpr char const* own_request_headers
        = "Content-Type, Calvora-Invoke-Key, Calvora-Callback, Calvora-Error, Calvora-Accept-Body-Encoding";
    constexpr char const* deflate_name = "deflate";

    // The key's length is public; only its contents must not leak through timing.
    bool equal_in_constant_time(std::string_view given, std::string_view expected)
    {
        if (given.size() != expected.size())
            return false;
        // Collects the differing bits of all positions instead of stopping at the first mismatch,
        // so the time does not tell how many leading characters were right.
        unsigned char difference = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
        return difference == 0;
    }

    constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Three bytes become four characters of six bits each. A rest of one or two bytes is filled up
    // with zero bits and padded: the single byte 0xFF gives "/w==".
    std::string base64_encode(Bytes const& bytes)
    {
        std::string text;
        text.reserve((bytes.size() + 2) / 3 * 4);
        std::size_t i = 0;
        // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
        // bytes.
        for (; i + 2 < bytes.size(); i += 3) {
            std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            for (int shift = 18; shift >= 0; shift -= 6)
                text += base64_alphabet[(group >> shift) & 0x3F];
        }
        if (auto rest = bytes.size() - i) {
            std::uint32_t group = bytes[i] << 16;
            if (rest == 2)
                group |= bytes[i + 1] << 8;
            text += base64_alphabet[(group >> 18) & 0x3F];
            text += base64_alphabet[(group >> 12) & 0x3F];
            text += rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=';
            text += '=';
        }
        return text;
    }

    // The reverse of base64_encode, and strict: whitespace, a missing pad or a foreign character
    // refuses the whole text. Empty text gives empty bytes.
    Result<Bytes> base64_decode(std::string_view text)
    {
        // Built on the first call and shared afterwards. It maps each character to its six bits,
        // with -1 for those outside the alphabet, '=' included.
        static auto const table = [] {
            std::array<int, 256> values;
            values.fill(-1);
            for (int i = 0; i < 64; ++i)
                values[static_cast<unsigned char>(base64_alphabet[i])] = i;
            return values;
        }();
        if (text.size() % 4 != 0)
            return Error { "the bytes payload is not base64" };
        Bytes bytes;
        bytes.reserve(text.size() / 4 * 3);
        for (std::size_t i = 0; i < text.size(); i += 4) {
            std::uint32_t group = 0;
            int padding = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                char c = text[i + k];
                // Padding only at the very end, at most two.
                if (c == '=' && i + 4 == text.size() && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                    ++padding;
                    // Padding still shifts, so the bytes stay in their places: "/w==" ends as
                    // 0xFF0000 and its first byte is 0xFF.
                    group <<= 6;
                    continue;
                }
                // A '=' in the wrong place, as in "A===" or "AA=A", reaches this lookup and is
                // refused like any foreign character. The cast keeps characters above 127 from
                // becoming negative indexes.
                int value = table[static_cast<unsigned char>(c)];
                if (value < 0 || padding)
                    return Error { "the bytes payload is not base64" };
                group = (group << 6) | static_cast<std::uint32_t>(value);
            }
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            // Two pads leave one byte in the group and one pad leaves two.
            if (padding < 2)
                bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            if (padding < 1)
                bytes.push_back(static_cast<std::uint8_t>(group));
        }
        return bytes;
    }

    std::string dump(Json const& value, bool ascii_only = false)
    {
        // The replace handler writes U+FFFD for invalid UTF-8, where the library's default would
        // throw and the caller would lose the answer.
        return value.dump(-1, ' ', ascii_only, Json::error_handler_t::replace);
    }

    // The texts a value holds, in bytes: most of its JSON text when it is large.
    std::size_t text_size(Json const& value)
    {
        if (value.is_string())
            return value.get_ref<std::string const&>().size();
        std::size_t size = 0;
        if (value.is_structured()) {
            // The 8 stands in for what is not measured: member names, numbers and punctuation. For
            // ["ab",5] this gives 2 + 8 + 0 + 8 = 18, and dump_large reserves 18 / 4 * 5 + 64 = 84
            // characters. Too low an estimate only costs a regrowth.
            for (auto const& member : value)
                size += text_size(member) + 8;
        }
        return size;
    }

    // As dump(), with room made first: growing a text of hundreds of megabytes step by step copies it
    // again and again. A quarter more leaves room for escapes; room never written costs nothing.
    std::string dump_large(Json const& value)
    {
        std::string text;
        text.reserve(text_size(value) / 4 * 5 + 64);
        // Json::dump() fills a string of its own, so using the reserved one takes the library's
        // internal serializer. It lives in nlohmann's detail namespace, which a library update may
        // change.
        nlohmann::detail::serializer<Json> serializer(
            nlohmann::detail::output_adapter<char, std::string>(text), ' ', Json::error_handler_t::replace);
        // No pretty printing, no ASCII-only escaping and no indent, the same output as dump() with
        // its defaults.
        serializer.dump(value, false, false, 0);
        return text;
    }

    // Makes sure a responder is called exactly once: later calls are dropped, and a handler that lets
    // go of the responder without answering still gets its caller an answer.
    class AnswerOnce {
    public:
        AnswerOnce(Responder responder, std::string command)
            : m_responder(std::move(responder))
            , m_command(std::move(command))
        {
        }
        AnswerOnce(AnswerOnce const&) = delete;
        AnswerOnce& operator=(AnswerOnce const&) = delete;

        ~AnswerOnce()
        {
            if (m_answered.load())
                return;
            // An exception leaving a destructor ends the program, and both building the text and
            // the responder may throw.
            try {
                answer(Reply::error("Command " + m_command + " ended without an answer"));
            } catch (...) {
            }
        }

        void answer(Reply reply)
        {
            // The exchange lets just one of several racing threads through. The flag is set before
            // the responder runs, so a responder that throws still counts as called.
            if (!m_answered.exchange(true))
                m_responder(std::move(reply));
        }

    private:
        Responder m_responder;
        std::string m_command;
        std::atomic<bool> m_answered { false };
    };

    // A std::function must be copyable, so the state sits behind a shared pointer. All copies
    // share it, and the fallback answer in the destructor goes out when the last copy is dropped.
    Responder answer_once(Responder responder, std::string command)
    {
        auto state = std::make_shared<AnswerOnce>(std::move(responder), std::move(command));
        return [state](Reply reply) { state->answer(std::move(reply)); };
    }

    // Shared by replies, preflight answers and the 405 refusal; without them the browser engine
    // would hide the response from the page.
    std::vector<std::pair<std::string, std::string>> cors_headers()
    {
        return {
            { "Access-Control-Allow-Origin", std::string(page_origin) },
            { "Access-Control-Expose-Headers", expose_headers },
        };
    }

    HttpResponse preflight_response(HttpRequest const& request)
    {
        // Used when the preflight names no headers. Otherwise the requested list is sent back in
        // its place.
        std::string allowed_headers = own_request_headers;
        for (auto const& [name, value] : request.headers) {
            // The caller's extra headers (options.headers) are named by the preflight itself.
            if (text::ascii_lowercase(name) == "access-control-request-headers" && !value.empty())
                allowed_headers = value;
        }
        HttpResponse response;
        response.headers = cors_headers();
        response.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
        response.headers.emplace_back("Access-Control-Allow-Headers", allowed_headers);
        return response;
    }

    HttpResponse method_refusal()
    {
        std::string_view text = "only POST and OPTIONS are allowed";
        HttpResponse response;
        response.status = 405;
        response.headers = cors_headers();
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        response.body.assign(text.begin(), text.end());
        return response;
    }

    std::string_view kind_name(ReplyKind kind)
    {
        switch (kind) {
        case ReplyKind::Json:
            return "json";
        case ReplyKind::Text:
            return "text";
        case ReplyKind::Bytes:
            return "bytes";
        }
        // Reached only by a value outside the enumeration.
        return "text";
    }

}

Result<std::string> make_invoke_key()
{
    std::array<unsigned char, 16> random {};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues until all 16 are filled.
    while (filled < random.size()) {
        auto got = getrandom(random.data() + filled, random.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error { std::string("could not make the invoke key: ") + std::strerror(errno) };
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (auto byte : random) {
        // High half first: the byte 0xA3 becomes "a3".
        key += digits[byte >> 4];
        key += digits[byte & 0x0F];
    }
    return key;
}

Result<std::string> decode_command_path(std::string_view raw_path)
{
    // Only one slash is dropped, so "//x" names the command "/x".
    if (raw_path.starts_with('/'))
        raw_path.remove_prefix(1);
    auto decoded = text::percent_decode_strict(raw_path);
    if (!decoded)
        return Error { "invalid command path: malformed percent escape" };
    if (decoded->empty())
        return Error { "invalid command path: no command" };
    // Checked after decoding, because escapes such as %FF can produce any byte. The name is later
    // repeated in error texts that are sent as UTF-8.
    if (!is_valid_utf8(*decoded))
        return Error { "invalid command path: the command is not UTF-8" };
    return std::move(*decoded);
}

HttpResponse make_http_response(Reply const& reply, BodyEncoding accepted)
{
    HttpResponse response;
    response.headers = cors_headers();
    response.headers.emplace_back("Calvora-Ipc-Status", reply.status == ReplyStatus::Ok ? "ok" : "error");
    // Declared outside the switch because body is only a view: for a Json reply it points into
    // this string until the response is filled.
    std::string json_text;
    std::span<std::uint8_t const> body;
    auto as_bytes = [](std::string const& text) {
        return std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
    };
    switch (reply.kind()) {
    case ReplyKind::Json:
        json_text = dump_large(std::get<Json>(reply.body));
        response.headers.emplace_back("Content-Type", "application/json");
        body = as_bytes(json_text);
        break;
    case ReplyKind::Text:
        response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        body = as_bytes(std::get<std::string>(reply.body));
        break;
    case ReplyKind::Bytes:
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        body = std::get<Bytes>(reply.body);
        break;
    }
    // Compressed straight from the reply: a large body is never copied whole.
    if (accepted == BodyEncoding::Deflate && body.size() >= min_compressed_body_size) {
        // When compression gives nothing, control falls through to the plain copy below and no
        // encoding headers are added.
        if (auto compressed = compress_body(body)) {
            response.headers.emplace_back("Calvora-Body-Encoding", deflate_name);
            // The size before compression, as body still views the original bytes.
            response.headers.emplace_back("Calvora-Body-Size", std::to_string(body.size()));
            response.body = std::move(*compressed);
            return response;
        }
    }
    response.body.assign(body.begin(), body.end());
    return response;
}

Dispatcher::Dispatcher(std::string invoke_key, config::PermissionSet const& permissions, OwnCommandTable own_commands)
    : m_invoke_key(std::move(invoke_key))
    , m_permissions(permissions)
    , m_own_commands(std::move(own_commands))
{
}

void Dispatcher::add_command(std::string const& plugin, std::string const& command, CommandHandler handler)
{
    // Creates the plugin's entry on first use, and registering the same pair again replaces its
    // handler. The maps have no lock while route reads them, possibly from other threads, hence
    // registration before the first call.
    m_plugins[plugin][command] = std::move(handler);
}

Result<void> Dispatcher::check_caller(Call const& call) const
{
    // An empty expected key would let every keyless call through.
    if (m_invoke_key.empty() || !equal_in_constant_time(call.invoke_key, m_invoke_key))
        return Error { "call refused: the invoke key is missing or wrong" };
    if (call.origin != page_origin)
        return Error { "call refused: the request does not come from the program's page" };
    // The slash ends the host part. A bare prefix test would also accept an address whose host
    // merely begins with the page's origin.
    if (!call.view_uri.starts_with(std::string(page_origin) + "/"))
        return Error { "call refused: the calling view does not show the program's page" };
    return {};
}

void Dispatcher::dispatch(Call call, Responder responder) const
{
    // The command name is copied here for the fallback answer, before call is moved into route.
    auto respond = answer_once(std::move(responder), call.command);
    try {
        if (auto checked = check_caller(call); checked.is_error()) {
            respond(Reply::error(checked.error().message));
            return;
        }
        // A handler may keep a copy of respond and answer after this returns. If it answers and
        // then throws, the error reply from the catch blocks is dropped.
        route(std::move(call), respond);
    } catch (std::exception const& error) {
        respond(Reply::error(std::string("command failed: ") + error.what()));
    } catch (...) {
        respond(Reply::error("command failed"));
    }
}

void Dispatcher::route(Call call, Responder const& respond) const
{
    // A view into call.command, so call must stay unmoved until the handler has been looked up.
    std::string_view name = call.command;
    if (!name.starts_with(plugin_prefix)) {
        // An empty std::function would throw when called, hence the first test. A false answer
        // means the table has not responded, so the refusal is sent here.
        if (!m_own_commands || !m_own_commands(call, respond))
            respond(Reply::error("Command " + call.command + " not found"));
        return;
    }
    // Takes the full name, prefix included, and runs before the lookup, so a command that is not
    // allowed gets the same answer whether or not it is registered.
    if (!m_permissions.allows_command(name, call.window_label)) {
        respond(Reply::error("Command " + call.command + " not allowed by ACL"));
        return;
    }
    name.remove_prefix(plugin_prefix.size());
    // "plugin:sql|select" splits into sql and select at the first bar. With no bar, substr takes
    // the whole rest as the plugin name and the command counts as not found.
    auto bar = name.find('|');
    auto plugin_name = name.substr(0, bar);
    // The maps compare with std::less<>, so a string_view can be looked up without building a
    // string.
    auto plugin = m_plugins.find(plugin_name);
    if (plugin == m_plugins.end()) {
        respond(Reply::error("plugin " + std::string(plugin_name) + " not found"));
        return;
    }
    auto handler = bar == std::string_view::npos ? plugin->second.end() : plugin->second.find(name.substr(bar + 1));
    if (handler == plugin->second.end()) {
        respond(Reply::error("Command " + call.command + " not found"));
        return;
    }
    handler->second(std::move(call), respond);
}

void Dispatcher::handle_http(HttpRequest request, HttpResponder responder) const
{
    // Answered before any caller check, because a browser's preflight only names the custom
    // headers and does not carry their values, the invoke key among them.
    if (request.method == "OPTIONS") {
        responder(preflight_response(request));
        return;
    }
    if (request.method != "POST") {
        responder(method_refusal());
        return;
    }
    auto accepted = BodyEncoding::Identity;
    // Read before the loop further down moves the header values away. The value must be exactly
    // deflate in any case; a list of encodings does not match.
    for (auto const& [name, value] : request.headers) {
        if (text::ascii_lowercase(name) == "calvora-accept-body-encoding" && text::ascii_lowercase(value) == deflate_name)
            accepted = BodyEncoding::Deflate;
    }
    // Takes over responder, so from here on every outcome, early refusals included, goes through
    // respond and gets the same headers.
    Responder respond = [responder = std::move(responder), accepted](
                            Reply reply) { responder(make_http_response(reply, accepted)); };
    auto command = decode_command_path(request.path);
    if (command.is_error()) {
        respond(Reply::error(command.error().message));
        return;
    }
    Call call;
    call.command = std::move(command).value();
    // Lower-case names let handlers look headers up directly. When a name occurs twice, the last
    // value wins.
    for (auto& [name, value] : request.headers)
        call.headers[text::ascii_lowercase(name)] = std::move(value);
    // Looking up a missing header yields an empty string and leaves an empty entry in the map, so
    // an absent key reaches check_caller as an empty one.
    call.invoke_key = call.headers["calvora-invoke-key"];
    call.origin = call.headers["origin"];
    call.view_uri = std::move(request.view_uri);
    // Nothing of an unchecked caller's body is even parsed.
    if (auto checked = check_caller(call); checked.is_error()) {
        respond(Reply::error(checked.error().message));
        return;
    }
    auto content_type = text::ascii_lowercase(call.headers["content-type"]);
    // Drops parameters: "application/json; charset=utf-8" becomes "application/json". Without a
    // semicolon the whole value is kept.
    content_type = content_type.substr(0, content_type.find(';'));
    if (content_type == "application/octet-stream") {
        call.payload = std::move(request.body);
    } else {
        static constexpr std::string_view picture_keys[] = { "data" };
        // Stays empty for other commands, which sends parse_arguments straight to the general
        // parser and leaves their arrays as JSON arrays.
        std::span<std::string_view const> byte_keys;
        if (call.command == "process_image")
            byte_keys = picture_keys;
        std::string_view body(reinterpret_cast<char const*>(request.body.data()), request.body.size());
        // Empty text is not valid JSON, so a call without a body is given an empty argument object
        // instead of an error.
        auto arguments = body.empty() ? Json::object() : parse_arguments(body, byte_keys);
        if (arguments.is_discarded()) {
            respond(Reply::error("invalid IPC body: not valid JSON"));
            return;
        }
        call.payload = std::move(arguments);
    }
    dispatch(std::move(call), std::move(respond));
}

void Dispatcher::handle_channel_message(
    std::string_view message, std::string origin, std::string view_uri, std::function<void(std::string)> reply) const
{
    Responder respond = [reply = std::move(reply)](Reply answer) {
        Json envelope = {
            { "status", answer.status == ReplyStatus::Ok ? "ok" : "error" },
            { "kind", kind_name(answer.kind()) },
        };
        switch (answer.kind()) {
        case ReplyKind::Json:
            envelope["body"] = std::move(std::get<Json>(answer.body));
            break;
        case ReplyKind::Text:
            envelope["body"] = std::move(std::get<std::string>(answer.body));
            break;
        case ReplyKind::Bytes:
            // JSON has no byte type, so bytes travel as base64 and the page tells them from text
            // by "kind".
            envelope["body"] = base64_encode(std::get<Bytes>(answer.body));
            break;
        }
        reply(dump(envelope));
    };
    auto parsed = parse_arguments(message, {});
    // A missing member and one that is not a string both read as empty text, so later checks need
    // to handle one case only.
    auto text_member = [&](char const* name) -> std::string {
        auto member = parsed.find(name);
        return member != parsed.end() && member->is_string() ? member->get<std::string>() : std::string();
    };
    // The object test comes first because indexing any other kind of JSON value by name would
    // throw.
    if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) {
        respond(Reply::error("invalid IPC message"));
        return;
    }
    Call call;
    call.command = text_member("command");
    call.invoke_key = text_member("key");
    call.origin = std::move(origin);
    call.view_uri = std::move(view_uri);
    // The message had to be parsed to find the key, but headers and payload are not touched until
    // the caller has passed.
    if (auto checked = check_caller(call); checked.is_error()) {
        respond(Reply::error(checked.error().message));
        return;
    }
    // These headers are only handed on to the handler. The key was taken from its own member and
    // the origin from the view, so nothing here can change the check above. Values that are not
    // strings are skipped.
    if (auto headers = parsed.find("headers"); headers != parsed.end() && headers->is_object()) {
        for (auto const& [name, value] : headers->items()) {
            if (value.is_string())
                call.headers[text::ascii_lowercase(name)] = value.get<std::string>();
        }
    }
    auto kind = text_member("payloadKind");
    auto payload = parsed.find("payload");
    if (kind == "bytes") {
        // A payload that is absent or not a string gets the same error as malformed base64.
        auto bytes = payload != parsed.end() && payload->is_string()
            ? base64_decode(payload->get_ref<std::string const&>())
            : Result<Bytes>(Error { "the bytes payload is not base64" });
        if (bytes.is_error()) {
            respond(Reply::error("invalid IPC message: " + bytes.error().message));
            return;
        }
        call.payload = std::move(bytes).value();
    } else if (kind == "json") {
        // A missing payload means no arguments, matching the empty body of a request.
        call.payload = payload != parsed.end() ? std::move(*payload) : Json::object();
    } else {
        // The kind has no default: a message without "payloadKind" is refused as well.
        respond(Reply::error("invalid IPC message"));
        return;
    }
    dispatch(std::move(call), std::move(respond));
}

}
