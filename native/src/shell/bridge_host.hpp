#pragma once

#include "core/bridge/dispatcher.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace calvora::shell {

// Connects the webview to the dispatcher: the call scheme, the fallback message channel, the
// invoke key placed in the page's own documents, and the delivery of host events.
class BridgeHost {
public:
    BridgeHost(bridge::Dispatcher&, bridge::EventHub&, WebKitWebContext*, WebKitWebView*, std::string const& invoke_key);

    BridgeHost(BridgeHost const&) = delete;
    BridgeHost& operator=(BridgeHost const&) = delete;

    // Main thread only.
    void emit(std::string_view event, bridge::Json const& payload);

private:
    static void on_call_request(WebKitURISchemeRequest*, gpointer);
    static gboolean on_channel_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

    bridge::Dispatcher& m_dispatcher;
    bridge::EventHub& m_events;
    WebKitWebView* m_view;
};

}
