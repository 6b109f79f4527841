#pragma once

#include "core/bridge/dispatcher.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::services {

inline constexpr char const* deep_link_event = "deep-link://new-url";

// The scheme as a URL parser reads it (a letter, then letters, digits, "+", "-" or "."; before the
// first ":"), in lower case; nothing when the text is no absolute URL.
std::optional<std::string> url_scheme(std::string_view);

// The URL in the form sent to the page: surrounding blanks and control characters dropped, tabs and
// line breaks removed, the scheme in lower case, and spaces, controls, non-ASCII bytes and the
// characters `"<>` percent-encoded.
std::string normalise_url(std::string_view);

// The arguments that are links of `scheme`, normalised, in order. Arguments that are not UTF-8 are no links.
std::vector<std::string> deep_links_in(std::vector<std::string> const& arguments, std::string_view scheme);

// The links that arrived last. Thread-safe: a query never sees a half-replaced list.
class DeepLinkList {
public:
    std::optional<std::vector<std::string>> current() const;
    void replace(std::vector<std::string>);

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
};

// "plugin:deep-link|get_current"; `links` must outlive the dispatcher.
void register_deep_link_commands(bridge::Dispatcher&, DeepLinkList const& links);

}
