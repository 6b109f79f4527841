#pragma once

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace calvora::log {

enum class Level {
    Error = 1,
    Warn,
    Info,
    Debug,
    Trace,
};

char const* level_name(Level);

struct Record {
    Level level { Level::Info };
    std::string message;
    std::string target;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line;
    std::map<std::string, std::string> key_values;
};

// "[YYYY-MM-DD][HH:MM:SS][LEVEL] message", the time in UTC.
std::string format_log_line(Level, std::string const& message, std::chrono::system_clock::time_point);

inline constexpr std::uint64_t default_file_size_limit = 40000;

// Writes every record at Info or above to standard output and to one size-limited log file.
// Thread-safe: each target is locked while a record is written.
class Logger {
public:
    static Result<std::unique_ptr<Logger>> create(std::filesystem::path directory, std::string file_name,
        std::FILE* standard_output = stdout, std::uint64_t size_limit = default_file_size_limit);

    ~Logger();

    static bool passes_filter(Level);
    void write(Record const&);

    std::filesystem::path const& file_path() const { return m_file_path; }

private:
    Logger(std::filesystem::path file_path, std::FILE* standard_output, std::uint64_t size_limit);
    Result<void> open_file();
    void write_to_file(std::string const& block);

    std::filesystem::path m_file_path;
    std::FILE* m_standard_output { nullptr };
    std::uint64_t m_size_limit { 0 };
    std::mutex m_stdout_mutex;
    std::mutex m_file_mutex;
    std::FILE* m_file { nullptr };
    std::uint64_t m_file_size { 0 };
};

// The process-wide logger; records made before one is installed are dropped.
void install(std::unique_ptr<Logger>);
Logger* installed();
void write(Level, std::string message, std::string target = "app_lib");

}
