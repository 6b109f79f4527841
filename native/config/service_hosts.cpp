/*
 * Picks the base URL of each online service from three sources in a fixed order, and puts whatever
 * was given through one URL check. The caller passes in both the environment lookup and the file's
 * text, so the resolver opens no file itself; the last function here is the lookup for real use.
 * Refused input ends in a warning and the default, so each setting still gets a value.
 */
#include "config/service_hosts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

namespace calvora::config {

static bool is_allowed_url_character(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != '?' && c != '#' && c != '\\';
}

static std::optional<std::string> normalise_host_url(std::string_view text)
{
    std::size_t scheme_end;
    if (text.starts_with("https://"))
        scheme_end = 8;
    else if (text.starts_with("http://"))
        scheme_end = 7;
    else
        return std::nullopt;
    while (text.size() > scheme_end && text.ends_with('/'))
        text.remove_suffix(1);
    auto rest = text.substr(scheme_end);
    if (rest.empty() || rest.front() == '/' || !std::all_of(rest.begin(), rest.end(), is_allowed_url_character))
        return std::nullopt;
    return std::string(text);
}

struct Setting {
    char const* member;
    char const* variable;
    char const* fallback;
    std::string ServiceHosts::* field;
};

ResolvedServiceHosts resolve_service_hosts(EnvironmentLookup const& environment, std::optional<std::string> const& file_text)
{
    ResolvedServiceHosts resolved;
    nlohmann::json file = nlohmann::json::object();
    if (file_text) {
        // With exceptions off, broken text gives a discarded value, which is no object either, so
        // it takes the same warning.
        auto parsed = nlohmann::json::parse(*file_text, nullptr, false);
        if (parsed.is_object())
            file = std::move(parsed);
        else
            resolved.warnings.emplace_back(std::string(service_hosts_file) + " is not a JSON object; it is ignored");
    }

    Setting const settings[] {
        { "api", api_host_variable, default_api_host, &ServiceHosts::api },
        { "generation", generation_host_variable, default_generation_host, &ServiceHosts::generation },
        { "site", site_host_variable, default_site_host, &ServiceHosts::site },
    };
    for (auto const& setting : settings) {
        std::optional<std::string> given;
        std::string source;
        // The first source with a value settles it, even a bad one: a refused variable leads to
        // the default, not to the file's member.
        if (auto value = environment(setting.variable); value && !value->empty()) {
            given = std::move(value);
            source = setting.variable;
        } else if (auto member = file.find(setting.member); member != file.end()) {
            // A member of another type is dumped, so 5 becomes "5" and fails the scheme check.
            given = member->is_string() ? member->get<std::string>() : member->dump();
            source = std::string(service_hosts_file) + " member \"" + setting.member + "\"";
        }
        std::optional<std::string> url = given ? normalise_host_url(*given) : std::nullopt;
        if (given && !url)
            resolved.warnings.push_back(source + " is not an http or https URL; the default " + setting.fallback + " is used");
        resolved.hosts.*setting.field = url.value_or(setting.fallback);
    }
    return resolved;
}

std::optional<std::string> process_environment(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied, as a later change to the environment may overwrite what getenv points to.
    return std::string(value);
}

}
