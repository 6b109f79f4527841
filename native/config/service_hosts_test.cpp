/*
 * Runs the resolver on a map in place of the process environment and on literal JSON in place of
 * the file, so the results do not depend on the machine. The tests pin the order of the sources,
 * the trimming, the refusals and the exact warning texts, so a change of wording in the resolver
 * must be made here too.
 */
#include "config/service_hosts.hpp"

#include <gtest/gtest.h>

#include <map>

namespace calvora::config {
namespace {

    EnvironmentLookup environment_of(std::map<std::string, std::string> values)
    {
        // The lambda owns the map, so the lookup stays usable after this function returns.
        return [values = std::move(values)](char const* name) -> std::optional<std::string> {
            auto found = values.find(name);
            if (found == values.end())
                return std::nullopt;
            return found->second;
        };
    }

    TEST(ServiceHosts, DefaultsWhenNothingIsGiven)
    {
        auto resolved = resolve_service_hosts(environment_of({}), std::nullopt);
        EXPECT_EQ(resolved.hosts.api, default_api_host);
        EXPECT_EQ(resolved.hosts.generation, default_generation_host);
        EXPECT_EQ(resolved.hosts.site, default_site_host);
        EXPECT_TRUE(resolved.warnings.empty());
    }

    TEST(ServiceHosts, EnvironmentBeatsFileWhichBeatsDefault)
    {
        // Each setting ends at a different source: api at the variable although the file has one
        // too, generation at the file, site at the default. The unknown member "other" brings no
        // warning.
        auto resolved = resolve_service_hosts(environment_of({ { api_host_variable, "http://127.0.0.1:4000/" } }),
            R"({"api": "https://file.example", "generation": "https://file.example/v1//", "other": 1})");
        EXPECT_EQ(resolved.hosts.api, "http://127.0.0.1:4000");
        EXPECT_EQ(resolved.hosts.generation, "https://file.example/v1");
        EXPECT_EQ(resolved.hosts.site, default_site_host);
        EXPECT_TRUE(resolved.warnings.empty());
    }

    TEST(ServiceHosts, AnEmptyVariableCountsAsUnset)
    {
        // Were the empty text taken as given, it would be refused and the default would come out
        // instead of the file's site.
        auto resolved = resolve_service_hosts(environment_of({ { site_host_variable, "" } }), R"({"site": "https://site.example"})");
        EXPECT_EQ(resolved.hosts.site, "https://site.example");
    }

    TEST(ServiceHosts, RefusedValuesKeepTheDefaultAndSaySo)
    {
        // These cover a wrong or absent scheme, an absent host, and a space, query, fragment,
        // backslash and newline.
        for (auto bad : { "ftp://example.com", "example.com", "https://", "https:///path", "https://a b", "https://h/x?q=1",
                 "https://h/#top", "javascript:alert(1)", "https://h\\x", "https://h\n" }) {
            auto resolved = resolve_service_hosts(environment_of({ { api_host_variable, bad } }), std::nullopt);
            EXPECT_EQ(resolved.hosts.api, default_api_host) << bad;
            // An assertion that stops the test, since the next check reads the first warning.
            ASSERT_EQ(resolved.warnings.size(), 1u) << bad;
            EXPECT_EQ(resolved.warnings[0],
                std::string(api_host_variable) + " is not an http or https URL; the default " + default_api_host + " is used");
        }
    }

    TEST(ServiceHosts, AFileThatIsNoObjectIsIgnored)
    {
        // The first two fail to parse, the others are valid JSON of the wrong type. An empty text
        // still counts as a file, unlike nullopt.
        for (auto text : { "", "not json", "[1]", "\"https://a.example\"" }) {
            auto resolved = resolve_service_hosts(environment_of({}), std::string(text));
            EXPECT_EQ(resolved.hosts.api, default_api_host) << text;
            ASSERT_EQ(resolved.warnings.size(), 1u) << text;
            EXPECT_EQ(resolved.warnings[0], "services.json is not a JSON object; it is ignored");
        }
        // Here the file itself is accepted and only its one member is refused.
        auto member = resolve_service_hosts(environment_of({}), R"({"generation": 5})");
        EXPECT_EQ(member.hosts.generation, default_generation_host);
        ASSERT_EQ(member.warnings.size(), 1u);
        EXPECT_EQ(member.warnings[0],
            std::string("services.json member \"generation\" is not an http or https URL; the default ") + default_generation_host
                + " is used");
    }

}
}
