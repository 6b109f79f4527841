/*
 * Checks the line format at fixed times and the logger against real files. The fixture gives each
 * test its own directory and a temporary stream in place of standard output, and the tests compare
 * the text read back from them. The expected sizes rest on the INFO prefix being 29 characters: 12
 * for the date, 10 for the time and 7 for the level with its space.
 */
#include "core/log/logger.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace calvora::log {
namespace {

// Owns the stream handed to the loggers, because Logger closes only its file. Loggers are locals
// of the test bodies and are gone before TearDown runs.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and the
        // name is copied only after the call.
        char pattern[] = "/tmp/calvora-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        m_stdout = std::tmpfile();
    }
    void TearDown() override
    {
        std::fclose(m_stdout);
        std::filesystem::remove_all(m_directory);
    }

    std::string file_text() const
    {
        // The logger flushes after each record, so the text is complete while the logger still has
        // the file open. A missing file reads as empty text.
        std::ifstream stream(m_directory / "logs" / "Calvora.log", std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }
    std::string stdout_text() const
    {
        // A stream open for both writing and reading needs a flush or a reposition between the
        // two.
        std::fflush(m_stdout);
        std::rewind(m_stdout);
        std::string text;
        char buffer[4096];
        while (auto count = std::fread(buffer, 1, sizeof buffer, m_stdout))
            text.append(buffer, count);
        return text;
    }
    std::unique_ptr<Logger> make_logger()
    {
        auto logger = Logger::create(m_directory / "logs", "Calvora.log", m_stdout);
        EXPECT_FALSE(logger.is_error());
        // The move selects the rvalue overload of value(), since a unique_ptr cannot be copied
        // out.
        return std::move(logger).value();
    }

    std::filesystem::path m_directory;
    std::FILE* m_stdout { nullptr };
};

TEST(LogFormat, UtcFieldsZeroPadded)
{
    // 2026-03-05 07:08:09 UTC
    auto when = std::chrono::system_clock::from_time_t(1772694489);
    EXPECT_EQ(format_log_line(Level::Info, "hello", when), "[2026-03-05][07:08:09][INFO] hello");
    // An empty message still leaves the space after the level.
    EXPECT_EQ(format_log_line(Level::Warn, "", when), "[2026-03-05][07:08:09][WARN] ");
}

TEST(LogFormat, IgnoresLocalTimeZone)
{
    // The sign in these zone names is reversed: Etc/GMT-2 is two hours ahead of UTC, so a local
    // conversion would print 23:30:09.
    setenv("TZ", "Etc/GMT-2", 1);
    tzset();
    // Adds 14:22 to 07:08:09, which gives 21:30:09.
    auto when = std::chrono::system_clock::from_time_t(1772694489 + 14 * 3600 + 22 * 60);
    EXPECT_EQ(format_log_line(Level::Error, "x", when), "[2026-03-05][21:30:09][ERROR] x");
    // Removes the zone again so that later tests in this process do not run under it.
    unsetenv("TZ");
    tzset();
}

TEST_F(LoggerTest, WritesInfoAndUpToBothTargetsAndDropsDebug)
{
    auto logger = make_logger();
    logger->write({ .level = Level::Debug, .message = "hidden", .target = "webview" });
    logger->write({ .level = Level::Trace, .message = "hidden", .target = "webview" });
    logger->write({ .level = Level::Info, .message = "x", .target = "webview:main.ts:3" });
    logger->write({ .level = Level::Error, .message = "bad", .target = "app_lib" });
    // regex_match must cover the whole text, so a line from the Debug or Trace record would fail
    // the test, and so would a printed target.
    std::regex expected(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\] x\n)"
                        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ERROR\] bad\n)");
    EXPECT_TRUE(std::regex_match(file_text(), expected)) << file_text();
    EXPECT_TRUE(std::regex_match(stdout_text(), expected)) << stdout_text();
}

TEST_F(LoggerTest, FullFileStartsAfreshWithOnlyTheNewLine)
{
    std::filesystem::create_directories(m_directory / "logs");
    // 39990 bytes are under the limit, so create keeps the file and the deletion has to come from
    // the write.
    std::ofstream(m_directory / "logs" / "Calvora.log") << std::string(40000 - 10, 'a');
    auto logger = make_logger();
    logger->write({ .level = Level::Info, .message = std::string(5, 'm') });
    // 29 for the prefix, 5 for the message and 1 for the line break.
    EXPECT_EQ(file_text().size(), 35u);
    EXPECT_EQ(file_text().find('a'), std::string::npos);
}

TEST_F(LoggerTest, FileAtLimitIsDeletedAtStart)
{
    std::filesystem::create_directories(m_directory / "logs");
    // Exactly at the limit, which create already treats as full, so the file is empty before a
    // record is written.
    std::ofstream(m_directory / "logs" / "Calvora.log") << std::string(40000, 'a');
    auto logger = make_logger();
    EXPECT_EQ(file_text(), "");
}

TEST_F(LoggerTest, BlockLongerThanLimitIsWrittenWhole)
{
    // The first block takes 35 bytes. The second takes 230, which exceeds the limit of 100 both
    // together with the first and alone, so the file is restarted and then holds that block whole.
    auto logger = Logger::create(m_directory / "logs", "Calvora.log", m_stdout, 100);
    ASSERT_FALSE(logger.is_error());
    logger.value()->write({ .level = Level::Info, .message = "first" });
    logger.value()->write({ .level = Level::Info, .message = std::string(200, 'z') });
    EXPECT_EQ(file_text().size(), 29u + 200 + 1);
}

TEST_F(LoggerTest, FailedWriteToStandardOutputIsReportedAndTheFileStillGetsTheRecord)
{
    // This device opens normally but refuses data with "No space left on device"; with a buffered
    // stream the error shows at the flush.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    auto logger = Logger::create(m_directory / "logs", "Calvora.log", full);
    ASSERT_FALSE(logger.is_error());
    ::testing::internal::CaptureStderr();
    logger.value()->write({ .level = Level::Info, .message = "first" });
    // A second record shows that the logger tries the stream again after a failure.
    logger.value()->write({ .level = Level::Info, .message = "second" });
    auto reported = ::testing::internal::GetCapturedStderr();
    // The logger still holds this pointer, so nothing may be written through it from here on.
    std::fclose(full);
    std::string const failure = R"(Error performing logging\.\nrecord: \[[^\n]*\]\[INFO\] )";
    std::string const cause = R"(\nfailed to write standard output: No space left on device\n)";
    std::regex expected(failure + "first" + cause + failure + "second" + cause);
    EXPECT_TRUE(std::regex_match(reported, expected)) << reported;
    EXPECT_NE(file_text().find("[INFO] first\n"), std::string::npos);
    EXPECT_NE(file_text().find("[INFO] second\n"), std::string::npos);
}

TEST_F(LoggerTest, UncreatableDirectoryFails)
{
    // A regular file stands where a parent directory is needed, which fails whatever the user's
    // permissions.
    std::ofstream(m_directory / "blocker") << "file";
    auto logger = Logger::create(m_directory / "blocker" / "logs", "Calvora.log", m_stdout);
    ASSERT_TRUE(logger.is_error());
    EXPECT_NE(logger.error().message.find("failed to create log directory"), std::string::npos);
}

}
}
