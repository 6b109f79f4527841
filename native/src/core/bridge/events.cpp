/*
 * Lets the page subscribe to events and close its window. A listen call stores the page's handler
 * number in the EventHub and answers with a listener id; emit later builds one script for each
 * matching listener. Nothing here runs those scripts, so the caller of emit has to pass them to
 * the view. One mutex guards both the listener list and the id counter.
 */
#include "core/bridge/arguments.hpp"
#include "core/bridge/dispatcher.hpp"

namespace calvora::bridge {

std::string callback_script(std::uint32_t callback, Json const& payload)
{
    // ASCII-only JSON has no raw U+2028/U+2029; "<" is escaped so no "</script>" or "<!--" appears.
    auto text = payload.dump(-1, ' ', true, Json::error_handler_t::replace);
    std::string script = "window.__calvoraRunCallback(" + std::to_string(callback) + ", ";
    script.reserve(script.size() + text.size() + 1);
    for (char c : text) {
        if (c == '<')
            script += "\\u003c";
        else
            script += c;
    }
    script += ')';
    return script;
}

std::uint32_t EventHub::listen(std::string event, std::uint32_t handler)
{
    std::lock_guard lock(m_mutex);
    // Taken under the lock, so two threads cannot get the same id.
    auto id = m_next_id++;
    m_listeners.push_back({ id, std::move(event), handler });
    return id;
}

std::vector<std::string> EventHub::emit(std::string_view event, Json const& payload) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> scripts;
    for (auto const& listener : m_listeners) {
        if (listener.event != event)
            continue;
        // The page gets the listener's id with the payload. No match leaves the list empty, which
        // is not an error.
        scripts.push_back(callback_script(
            listener.handler, Json { { "event", listener.event }, { "id", listener.id }, { "payload", payload } }));
    }
    return scripts;
}

void register_event_commands(Dispatcher& dispatcher, EventHub& events)
{
    // Holds `events` by reference, so the hub must outlive this handler.
    dispatcher.add_command("event", "listen", [&events](Call call, Responder respond) {
        auto event = required_argument<std::string>(call, "event");
        if (event.is_error())
            return respond(Reply::error(event.error().message));
        // Every target reaches the page: there is one window with one view.
        auto target = required_argument<std::map<std::string, std::string>>(call, "target");
        if (target.is_error())
            return respond(Reply::error(target.error().message));
        // Only the presence of `kind` is checked; its value is not used.
        if (!target.value().contains("kind"))
            return respond(Reply::error(invalid_args_text(command_name(call), "target", "missing field `kind`")));
        auto handler = required_argument<std::uint32_t>(call, "handler");
        if (handler.is_error())
            return respond(Reply::error(handler.error().message));
        respond(Reply::json(events.listen(std::move(event).value(), handler.value())));
    });
}

void register_window_commands(Dispatcher& dispatcher, std::function<void()> close_window)
{
    dispatcher.add_command("window", "close", [close_window = std::move(close_window)](Call call, Responder respond) {
        auto label = required_argument<std::string>(call, "label");
        if (label.is_error())
            return respond(Reply::error(label.error().message));
        // A page can close only the window it calls from.
        if (label.value() != call.window_label)
            return respond(Reply::error("window " + label.value() + " not found"));
        // Answer first: closing the last window ends the view that waits for the answer.
        respond(Reply::json(nullptr));
        close_window();
    });
}

}
