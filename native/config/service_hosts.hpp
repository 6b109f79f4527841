#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::config {

// Where the product's online services live. Each is a base URL without a trailing "/": the account
// API, the hosted generation service (an OpenAI-compatible base) and the web site with its sign-up
// page. Overridden by the environment or by the settings file, so tests can point them elsewhere.
struct ServiceHosts {
    std::string api;
    std::string generation;
    std::string site;
};

inline constexpr char const* default_api_host = "https://hub.calvora.app";
inline constexpr char const* default_generation_host = "https://hub.calvora.app/v1";
inline constexpr char const* default_site_host = "https://calvora.app";

// Environment variables, each beating the settings file's member of the same setting.
inline constexpr char const* api_host_variable = "CALVORA_HUB_API_URL";
inline constexpr char const* generation_host_variable = "CALVORA_HUB_GENERATION_URL";
inline constexpr char const* site_host_variable = "CALVORA_HUB_SITE_URL";

// A JSON object in the configuration directory with the members "api", "generation" and "site".
inline constexpr char const* service_hosts_file = "services.json";

struct ResolvedServiceHosts {
    ServiceHosts hosts;
    // One line per setting that was given but refused, naming where it came from; the default stands.
    std::vector<std::string> warnings;
};

using EnvironmentLookup = std::function<std::optional<std::string>(char const* name)>;

// Each setting: the environment's value, else the file's member, else the compiled-in default. A value
// must be an http or https URL with a host and without query or fragment; trailing "/" are dropped.
ResolvedServiceHosts resolve_service_hosts(EnvironmentLookup const&, std::optional<std::string> const& file_text);

// The process environment, for `resolve_service_hosts`.
std::optional<std::string> process_environment(char const* name);

}
