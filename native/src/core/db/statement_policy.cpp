#include "core/db/statement_policy.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace calvora::db {

static bool same_name(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal takes its length from a alone
    // and would read past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // std::tolower is undefined for negative values, which a plain char can hold for bytes
        // above 127, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

template<std::size_t N> static bool is_one_of(std::string_view name, std::array<std::string_view, N> const& names)
{
    return std::any_of(names.begin(), names.end(), [&](std::string_view known) { return same_name(name, known); });
}

// Pragmas that only inspect the schema or switch foreign-key checks, in any form.
static constexpr std::array<std::string_view, 12> inspecting_pragmas {
    "foreign_keys",
    "defer_foreign_keys",
    "foreign_key_check",
    "foreign_key_list",
    "table_info",
    "table_xinfo",
    "table_list",
    "index_list",
    "index_info",
    "index_xinfo",
    "integrity_check",
    "quick_check",
};

// Settings that may be read but not changed.
static constexpr std::array<std::string_view, 7> readable_pragmas {
    "journal_mode",
    "synchronous",
    "user_version",
    "schema_version",
    "page_size",
    "page_count",
    "encoding",
};

// fts3_tokenizer hands out and takes native addresses: a forged one crashes the program.
static constexpr std::array<std::string_view, 2> refused_functions { "fts3_tokenizer", "load_extension" };

static std::optional<std::string> pragma_refusal(char const* name, char const* value)
{
    // A string_view can't be built from null; the empty name matches no list and ends in the
    // refusal.
    std::string_view pragma = name ? name : "";
    if (is_one_of(pragma, inspecting_pragmas))
        return std::nullopt;
    if (!value && is_one_of(pragma, readable_pragmas))
        return std::nullopt;
    // The page sets the mode it has always used; the other modes trade durability away.
    if (value && same_name(pragma, "journal_mode") && same_name(value, "delete"))
        return std::nullopt;
    std::string refusal = "PRAGMA " + std::string(pragma);
    if (value)
        refusal += " = " + std::string(value);
    return refusal + " is not allowed";
}

std::optional<std::string> refusal_of(int action, char const* first, char const* second)
{
    switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DELETE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_INSERT:
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
    case SQLITE_UPDATE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_SAVEPOINT:
    case SQLITE_RECURSIVE:
        return std::nullopt;
    case SQLITE_PRAGMA:
        return pragma_refusal(first, second);
    case SQLITE_FUNCTION:
        // For this action SQLite passes the function name as the second text.
        if (second && is_one_of(std::string_view(second), refused_functions))
            return "the function " + std::string(second) + " is not allowed";
        return std::nullopt;
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return "virtual tables (" + std::string(second ? second : "") + ") are not allowed";
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return std::string("other database files are not allowed");
    // Codes added by later SQLite releases also end here, and the number in the message tells
    // which one it was.
    default:
        return "this kind of statement (" + std::to_string(action) + ") is not allowed";
    }
}

}
