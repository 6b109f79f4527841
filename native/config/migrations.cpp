/*
 * Turns the embedded SQL byte arrays into the numbered list of migration steps, building new
 * strings on each call.
 */
#include "config/migrations.hpp"

#include "config/migration_texts.inc"

namespace calvora::config {

// Takes the length from the array type, so no terminating zero is needed.
template<std::size_t size> static std::string text_of(unsigned char const (&bytes)[size])
{
    return std::string(reinterpret_cast<char const*>(bytes), size);
}

std::vector<db::MigrationStep> migration_list()
{
    return {
        { 1, "create_initial_tables", text_of(migration_1_sql) },
        { 2, "add_generation_preset_reasoning", text_of(migration_2_sql) },
        { 3, "combine_character_greetings", text_of(migration_3_sql) },
        { 4, "rename_character_fields", text_of(migration_4_sql) },
    };
}

}
