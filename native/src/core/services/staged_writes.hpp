#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace calvora::services {

enum class Piece {
    First,
    Later,
};

enum class Ending {
    MoreToCome,
    Last,
};

// Writes that replace a file only when their last piece is written. The pieces go to a new file beside
// the target, which is renamed over it at the end: a failure part-way leaves the earlier file as it was
// and no partial one. Pieces of one target come one after the other; the registry itself is safe to use
// from any thread. Files of writes never finished are removed when it goes.
class StagedWrites {
public:
    StagedWrites() = default;
    StagedWrites(StagedWrites const&) = delete;
    StagedWrites& operator=(StagedWrites const&) = delete;
    ~StagedWrites();

    // `path` is the target as the page named it, for the error texts.
    Result<void> write(std::filesystem::path const& target, std::string const& path, Piece, Ending,
        std::span<std::uint8_t const> data);

private:
    Result<std::filesystem::path> begin(std::filesystem::path const& target, std::string const& path);
    void forget(std::filesystem::path const& target, std::filesystem::path const& beside);

    std::mutex m_mutex;
    // Target to the file beside it that holds the pieces so far.
    std::map<std::filesystem::path, std::filesystem::path> m_staged;
};

}
