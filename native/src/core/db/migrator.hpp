#pragma once

#include "core/db/connection.hpp"
#include "core/db/migration.hpp"
#include "core/result.hpp"

#include <array>
#include <string>
#include <vector>

namespace calvora::db {

// Our bookkeeping table; the page's whole-database operations skip it by this name.
inline constexpr char const* migration_table_name = "_migrations";

using Checksum = std::array<unsigned char, 48>;

// SHA-384 of a migration's exact text.
Checksum migration_checksum(std::string const& sql);

// Applies the steps not yet recorded, in version order, each in a transaction of its own. Refuses when the recorded
// history does not match the steps: a half-applied step, a recorded version missing from them, or a changed text.
Result<void> run_migrations(Connection& connection, std::vector<MigrationStep> steps);

}
