#pragma once

#include <cstdint>
#include <string>

namespace calvora::db {

// One forward migration; there are no down migrations.
struct MigrationStep {
    std::int64_t version { 0 };
    std::string description;
    std::string sql;
};

}
