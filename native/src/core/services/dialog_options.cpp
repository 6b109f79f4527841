/*
 * Turns the `options` argument of a dialog call into a checked DialogOptions, and shapes file
 * names to fit a dialog filter. Reading starts in dialog_options, which hands the filter list and
 * the two flags to the helpers above it and stops at the first field of the wrong type, so a
 * caller gets either a complete result or one error text. The pattern and default-extension
 * functions keep no state and do not depend on that reading; they work on the extensions and paths
 * they are given.
 */
#include "core/services/dialog_options.hpp"

#include "core/bridge/arguments.hpp"

namespace calvora::services {

namespace {

// Names the whole argument, `options`, even when a nested field is wrong; the field itself appears
// only in `reason`.
Error invalid(bridge::Call const& call, std::string const& reason)
{
    return Error { bridge::invalid_args_text(bridge::command_name(call), "options", reason) };
}

// An absent key and a null both give false. Other types are refused rather than converted, so the
// text "yes" is an error and not true.
Result<bool> optional_boolean(bridge::Call const& call, bridge::Json const& options, char const* key)
{
    auto found = options.find(key);
    if (found == options.end() || found->is_null())
        return false;
    if (!found->is_boolean())
        return invalid(call, std::string("invalid type for `") + key + "`: " + bridge::found_text(*found) + ", expected a boolean");
    return found->get<bool>();
}

Result<std::vector<DialogFilter>> read_filters(bridge::Call const& call, bridge::Json const& options)
{
    std::vector<DialogFilter> filters;
    auto found = options.find("filters");
    if (found == options.end() || found->is_null())
        return filters;
    if (!found->is_array())
        return invalid(call, "invalid type for `filters`: " + bridge::found_text(*found) + ", expected a sequence");
    for (auto const& entry : *found) {
        DialogFilter filter;
        // The lookups run only on an object. Anything else gets end() for both, which the
        // condition below refuses with the same text as a missing key.
        auto name = entry.is_object() ? entry.find("name") : entry.end();
        auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
        // The order of the tests matters: `name` and `extensions` are dereferenced only after both
        // are known to point at a member.
        if (!entry.is_object() || name == entry.end() || extensions == entry.end() || !name->is_string()
            || !extensions->is_array())
            return invalid(call, "a filter needs a text `name` and a list `extensions`");
        filter.name = name->get<std::string>();
        // An empty list is accepted and gives a filter without extensions, which
        // with_default_extension treats like having no filter.
        for (auto const& extension : *extensions) {
            if (!extension.is_string())
                return invalid(call, "invalid type for an extension: " + bridge::found_text(extension) + ", expected a string");
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}

Result<DialogOptions> dialog_options(bridge::Call const& call)
{
    auto found = bridge::find_argument(call, "options");
    if (found.is_error())
        return found.error();
    DialogOptions result;
    // The pointer is empty when the call has no such argument, so it has to be tested before it is
    // dereferenced.
    if (!found.value() || found.value()->is_null())
        return result;
    auto const& options = *found.value();
    if (!options.is_object())
        return invalid(call, "invalid type: " + bridge::found_text(options) + ", expected a map");
    auto filters = read_filters(call, options);
    if (filters.is_error())
        return filters.error();
    result.filters = std::move(filters).value();
    auto multiple = optional_boolean(call, options, "multiple");
    if (multiple.is_error())
        return multiple.error();
    result.multiple = multiple.value();
    auto directory = optional_boolean(call, options, "directory");
    if (directory.is_error())
        return directory.error();
    result.directory = directory.value();
    // Absent or null leaves default_path unset, which stays distinct from an empty text that the
    // page did send.
    if (auto path = options.find("defaultPath"); path != options.end() && !path->is_null()) {
        if (!path->is_string())
            return invalid(call, "invalid type for `defaultPath`: " + bridge::found_text(*path) + ", expected a string");
        result.default_path = path->get<std::string>();
    }
    return result;
}

// Works byte by byte: a letter becomes a bracket with both its cases, a digit, dot, dash or
// underscore is copied, and anything else gets a bracket of its own. So "a[b]" gives
// "*.[aA][[][bB][]]", which matches "x.a[b]" but not "x.ab".
std::string extension_pattern(std::string_view extension)
{
    if (extension == "*")
        return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool plain = letter || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (letter) {
            // ASCII cases differ in the bit 0x20: 'R' (0x52) becomes 'r' (0x72) and 'r' stays as
            // it is. This works for letters alone, hence the test before it.
            char lower = static_cast<char>(c | 0x20);
            pattern += '[';
            pattern += lower;
            pattern += static_cast<char>(lower - 'a' + 'A');
            pattern += ']';
        } else if (plain) {
            pattern += c;
        } else {
            // Pattern characters stand for themselves inside a bracket.
            pattern += '[';
            pattern += c;
            pattern += ']';
        }
    }
    return pattern;
}

std::string with_default_extension(std::string path, DialogFilter const* filter)
{
    // Only the filter's first extension counts, and "*" or an empty text offers nothing that could
    // be appended.
    if (!filter || filter->extensions.empty() || filter->extensions.front() == "*" || filter->extensions.front().empty())
        return path;
    auto slash = path.rfind('/');
    // Looks at the last path component alone, so the dot in the folder of "/home/u.d/backup" is
    // not taken for the start of an extension.
    std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    // A leading dot starts a hidden name, not an extension.
    auto dot = name.rfind('.');
    // An extension needs something on both sides of its dot: "backup.json" is kept as typed, while
    // ".hidden" (dot at 0) and "backup." (nothing after it) go on to get one.
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
        return path;
    // Drops a trailing dot so that "backup." becomes "backup.txt" and not "backup..txt". `name` is
    // a view into `path`, so it must not be used once `path` has changed.
    if (!name.empty() && name.back() == '.')
        path.pop_back();
    return path + "." + filter->extensions.front();
}

}
