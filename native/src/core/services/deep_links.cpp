/*
 * Picks the links of one scheme out of program arguments, rewrites them in a uniform spelling and
 * holds a list of links for a command to return. deep_links_in filters with url_scheme and
 * rewrites with normalise_url; both trim alike and skip tabs and line breaks, so they judge the
 * same text. DeepLinkList passes out copies made under its mutex, and the command reads it afresh
 * at each call.
 */
#include "core/services/deep_links.hpp"

#include "core/bridge/arguments.hpp"
#include "core/text/ascii.hpp"

namespace calvora::services {

namespace {

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_blank_or_control(char c)
{
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // controls, and trimming would cut UTF-8 text.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank_or_control(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank_or_control(text.back()))
        text.remove_suffix(1);
    return text;
}

}

std::optional<std::string> url_scheme(std::string_view text)
{
    text = trim(text);
    // Also turns away ":x", so a returned scheme is never empty.
    if (text.empty() || !is_ascii_letter(text.front()))
        return std::nullopt;
    std::string scheme;
    for (char c : text) {
        if (c == ':')
            return scheme;
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        bool allowed = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed)
            return std::nullopt;
        scheme += text::ascii_lower(c);
    }
    // No colon was found, so a bare word such as "calvora" has no scheme.
    return std::nullopt;
}

std::string normalise_url(std::string_view text)
{
    constexpr char digits[] = "0123456789ABCDEF";
    text = trim(text);
    std::string normalised;
    bool in_scheme = true;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        auto byte = static_cast<unsigned char>(c);
        if (in_scheme && c == ':')
            in_scheme = false;
        if (in_scheme && c >= 'A' && c <= 'Z') {
            normalised += text::ascii_lower(c);
        } else if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
            // Writes the byte as two hexadecimal digits: 0xC3 splits into 12 and 3 and becomes
            // "%C3". A percent sign is itself left alone, so an existing "%20" is not escaped
            // twice.
            normalised += '%';
            normalised += digits[byte >> 4];
            normalised += digits[byte & 0x0F];
        } else {
            normalised += c;
        }
    }
    return normalised;
}

std::vector<std::string> deep_links_in(std::vector<std::string> const& arguments, std::string_view scheme)
{
    std::vector<std::string> links;
    for (auto const& argument : arguments) {
        if (!bridge::is_valid_utf8(argument))
            continue;
        // An empty optional equals no scheme, so non-URLs drop out here. url_scheme returns lower
        // case, so the scheme passed in must be lower case to match.
        if (url_scheme(argument) == scheme)
            links.push_back(normalise_url(argument));
    }
    return links;
}

std::optional<std::vector<std::string>> DeepLinkList::current() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made while the lock is held, so the caller can use it freely after a later
    // replace.
    return m_current;
}

void DeepLinkList::replace(std::vector<std::string> links)
{
    std::lock_guard lock(m_mutex);
    m_current = std::move(links);
}

void register_deep_link_commands(bridge::Dispatcher& dispatcher, DeepLinkList const& links)
{
    dispatcher.add_command("deep-link", "get_current", [&links](bridge::Call, bridge::Responder respond) {
        auto current = links.current();
        // Null means that replace has not been called yet; a stored empty list takes the other
        // path. Reading leaves the list in place.
        if (!current)
            return respond(bridge::Reply::json(nullptr));
        respond(bridge::Reply::json(bridge::Json(*current)));
    });
}

}
