#pragma once

#include "core/db/migration.hpp"

#include <vector>

namespace calvora::config {

// The schema of "data.db" in version order. A released text never changes, not even in whitespace, since every
// database records its checksum: a schema change is always a new step appended here.
std::vector<db::MigrationStep> migration_list();

}
