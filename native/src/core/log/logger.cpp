/*
 * Formats accepted records as text and appends them to an output stream and to a log file, which
 * is deleted and begun again when the next block would take it past its size limit. Logger::create
 * prepares the directory and the file before it hands out a logger, and the free write function
 * passes records to the instance held by install. Each block goes to the stream first and then to
 * the file under separate mutexes, so records from two threads may appear in a different order in
 * the two targets. Failures while writing go to standard error and are not returned to the caller.
 */
#include "core/log/logger.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace calvora::log {

char const* level_name(Level level)
{
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    // Reached only by a value that is none of the enumerators, such as an integer cast to Level.
    return "INFO";
}

std::string format_log_line(Level level, std::string const& message, std::chrono::system_clock::time_point when)
{
    std::string line;
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc {};
    // gmtime_r fills the local struct, so threads formatting at once share no buffer. If it fails,
    // the line starts with the level, as in "[INFO] x".
    if (gmtime_r(&seconds, &utc)) {
        char time_text[64];
        // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026 and 03.
        std::snprintf(time_text, sizeof time_text, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
            utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        line = time_text;
    }
    line += '[';
    line += level_name(level);
    line += "] ";
    line += message;
    return line;
}

// A record that a target could not take goes to standard error instead, and logging goes on.
static void report_failure(std::string const& block, std::string const& what, char const* target, int error)
{
    // The block already ends in a line break, which puts "failed to" on a line of its own.
    std::fprintf(stderr, "Error performing logging.\nrecord: %sfailed to %s %s: %s\n", block.c_str(), what.c_str(), target,
        std::strerror(error));
}

Logger::Logger(std::filesystem::path file_path, std::FILE* standard_output, std::uint64_t size_limit)
    : m_file_path(std::move(file_path))
    , m_standard_output(standard_output)
    , m_size_limit(size_limit)
{
}

Logger::~Logger()
{
    if (m_file)
        std::fclose(m_file);
}

Result<std::unique_ptr<Logger>> Logger::create(
    std::filesystem::path directory, std::string file_name, std::FILE* standard_output, std::uint64_t size_limit)
{
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return Error { "failed to create log directory " + directory.string() + ": " + error.message() };
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Logger> logger(new Logger(directory / file_name, standard_output, size_limit));
    if (auto opened = logger->open_file(); opened.is_error())
        return opened.error();
    // A file left full by an earlier run is dropped here: with a limit of 40000, one of 39999
    // bytes is continued and one of 40000 is removed.
    if (logger->m_file_size >= size_limit) {
        std::fclose(logger->m_file);
        // Must be null before the early return below, or the destructor would close the same
        // stream twice.
        logger->m_file = nullptr;
        std::filesystem::remove(logger->m_file_path, error);
        if (error)
            return Error { "failed to remove full log file " + logger->m_file_path.string() + ": " + error.message() };
        if (auto opened = logger->open_file(); opened.is_error())
            return opened.error();
    }
    return logger;
}

Result<void> Logger::open_file()
{
    // Append mode keeps what the file already holds, so the byte count has to start from the size
    // on disk.
    m_file = std::fopen(m_file_path.c_str(), "ab");
    if (!m_file)
        return Error { "failed to open log file " + m_file_path.string() + ": " + std::strerror(errno) };
    std::error_code error;
    auto size = std::filesystem::file_size(m_file_path, error);
    // An unreadable size counts as zero; the limit then covers only the bytes written from here
    // on.
    m_file_size = error ? 0 : size;
    return {};
}

bool Logger::passes_filter(Level level)
{
    return level == Level::Error || level == Level::Warn || level == Level::Info;
}

void Logger::write(Record const& record)
{
    if (!passes_filter(record.level))
        return;
    std::string block = format_log_line(record.level, record.message, std::chrono::system_clock::now());
    block += '\n';
    {
        std::lock_guard lock(m_stdout_mutex);
        // A null stream turns this target off. The flush makes a failure surface with the record
        // that caused it, not with a later one.
        if (m_standard_output
            && (std::fwrite(block.data(), 1, block.size(), m_standard_output) != block.size()
                || std::fflush(m_standard_output) != 0)) {
            report_failure(block, "write", "standard output", errno);
            // The stream's error flag stays set until cleared, and the same stream is used for the
            // next record.
            std::clearerr(m_standard_output);
        }
    }
    write_to_file(block);
}

void Logger::write_to_file(std::string const& block)
{
    std::lock_guard lock(m_file_mutex);
    auto fail = [&](std::string const& what) { report_failure(block, what, m_file_path.c_str(), errno); };
    // The file is null after an earlier failure, so each new record tries to open it again.
    if (!m_file && open_file().is_error()) {
        fail("open");
        return;
    }
    // A block that lands exactly on the limit still fits; 39990 bytes plus a block of 35 make
    // 40025 and start a new file. The test for a non-empty file lets a block longer than the whole
    // limit be written to an empty one.
    if (m_file_size > 0 && m_file_size + block.size() > m_size_limit) {
        std::fclose(m_file);
        m_file = nullptr;
        // A file that is already gone is as good as deleted. After other errors the file stays
        // closed, this record is reported, and the next one reopens it.
        if (std::remove(m_file_path.c_str()) != 0 && errno != ENOENT) {
            fail("delete");
            return;
        }
        if (open_file().is_error()) {
            fail("open");
            return;
        }
    }
    if (std::fwrite(block.data(), 1, block.size(), m_file) != block.size() || std::fflush(m_file) != 0) {
        fail("write");
        // Part of the block may have reached the disk, so the count is no longer known. Closing
        // makes the next record reopen the file and read its real size.
        std::fclose(m_file);
        m_file = nullptr;
        return;
    }
    m_file_size += block.size();
}

static std::unique_ptr<Logger>& installed_logger()
{
    // Built on first use, so logging works at whatever point of static initialisation it begins.
    static std::unique_ptr<Logger> logger;
    return logger;
}

void install(std::unique_ptr<Logger> logger)
{
    // Destroys the logger installed before, and pointers obtained from installed() end with it. No
    // lock guards this pointer, so installing must not overlap with logging on other threads.
    installed_logger() = std::move(logger);
}

Logger* installed()
{
    return installed_logger().get();
}

void write(Level level, std::string message, std::string target)
{
    if (auto* logger = installed())
        logger->write(Record { .level = level, .message = std::move(message), .target = std::move(target) });
}

}
