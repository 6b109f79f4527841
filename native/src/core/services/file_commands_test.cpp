/*
 * Drives the file commands end to end: calls go through a real dispatcher and permission set to a
 * serial executor, and the tests look at both the reply and the files on disk. The fixture builds
 * a fresh directory tree per test, with "elsewhere" outside what the scope allows at first. The
 * helpers above it read, write and list files directly, without the commands under test, so a
 * mistake in a command cannot hide itself.
 */
#include "core/services/file_commands.hpp"

#include "core/bridge/test_support.hpp"
#include "core/system/file_descriptor.hpp"
#include "core/tasks/serial_executor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace calvora::services {
namespace {

using namespace bridge::testing;
using bridge::Bytes;
using bridge::Json;
using bridge::Reply;

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

Bytes bytes_of(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Sorted because directory iteration has no fixed order. The tests compare the full list to notice
// a leftover file beside the target.
std::vector<std::string> names_in(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The largest file this process may write, for the span of a test: a write beyond it fails with EFBIG
// (the signal that would end the process instead is ignored meanwhile), as on a full disk.
class FileSizeLimit {
public:
    // The limit belongs to the whole process, so it also binds the task thread that does the
    // writing. Only the soft limit is lowered; keeping the hard one lets the destructor raise it
    // again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        // By default SIGXFSZ ends the process. Ignoring it makes the write return EFBIG, and the
        // earlier handler is kept for the destructor.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { bytes, m_before.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    // A copy would restore the saved limit and handler a second time, possibly while another limit
    // is in force.
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

private:
    rlimit m_before {};
    void (*m_signal)(int) { nullptr };
};

class FileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folders have to exist before a test writes into them, since a write creates a file
        // but not its parent.
        for (auto const* name : { "config", "data", "cache", "log", "elsewhere" })
            std::filesystem::create_directories(m_root.path() / name);
        // Tasks are posted to m_tasks, so replies come from another thread than the one that
        // dispatches.
        register_file_commands(m_dispatcher, m_permissions.file_scope(),
            [this](std::function<void()> task) { m_tasks.post(std::move(task)); });
    }

    Reply call(bridge::Call call)
    {
        Answers answers;
        // The first answer is taken before the answers are counted, because it arrives from the
        // task thread. The count then checks that the command did not respond twice.
        m_dispatcher.dispatch(std::move(call), answers.responder());
        auto reply = answers.first();
        EXPECT_EQ(answers.count(), 1u);
        return reply;
    }

    Reply read(std::string const& command, std::string const& path)
    {
        return call(page_call(command, Json { { "path", path } }));
    }

    // "undefined" is not valid JSON, so by default a write runs with the default options.
    Reply write(std::string const& header_path, Bytes data, std::string options = "undefined")
    {
        auto request = page_call_with_bytes("plugin:fs|write_file", std::move(data));
        request.headers["path"] = header_path;
        request.headers["options"] = options;
        return call(std::move(request));
    }

    std::filesystem::path root() const { return m_root.path(); }

    // The order of the members matters: the permissions are built from the root and the dispatcher
    // from the permissions. m_tasks comes last and is therefore destroyed first, while the objects
    // its tasks refer to still exist.
    TemporaryDirectory m_root;
    config::PermissionSet m_permissions { make_permissions(m_root.path()) };
    bridge::Dispatcher m_dispatcher { test_key, m_permissions, nullptr };
    // Off the calling thread, as on the host.
    tasks::SerialExecutor m_tasks;
};

TEST_F(FileCommandsTest, ScopeDecidesEveryAccess)
{
    auto config = root() / "config";
    std::filesystem::create_directories(config / "sub");
    write_text(config / "inside.txt", "inside");
    write_text(config / "sub" / "deeper.txt", "deeper");
    write_text(config / ".window-state.json", "{}");
    write_text(root() / "elsewhere" / "secret.txt", "secret");
    // Two ways out through links: a link to a single file, and a linked folder in the middle of a
    // path.
    std::filesystem::create_symlink(root() / "elsewhere" / "secret.txt", config / "link.txt");
    std::filesystem::create_symlink(root() / "elsewhere", root() / "data" / "escape");

    // The ".." rows show that the normalised path decides: "config/sub/../inside.txt" is
    // "config/inside.txt" and is allowed, while "config/../elsewhere/secret.txt" ends up outside.
    // A nested folder, a dot file and a relative path are refused as well.
    struct Case {
        std::filesystem::path path;
        bool allowed;
    } const cases[] {
        { config / "inside.txt", true },
        { config / "sub" / "deeper.txt", false },
        { config / ".window-state.json", false },
        { config / "sub" / ".." / "inside.txt", true },
        { config / ".." / "elsewhere" / "secret.txt", false },
        { config / "link.txt", false },
        { root() / "data" / "escape" / "secret.txt", false },
        { root() / "elsewhere" / "secret.txt", false },
        { "relative/inside.txt", false },
    };
    for (auto const& [path, allowed] : cases) {
        for (auto const* command : { "plugin:fs|read_file", "plugin:fs|read_text_file" }) {
            auto reply = read(command, path.string());
            // The refusal quotes the path as it was sent, with its ".." parts, and not the
            // normalised form.
            if (allowed)
                EXPECT_EQ(reply.status, bridge::ReplyStatus::Ok) << path;
            else
                EXPECT_EQ(error_text(reply), "forbidden path: " + path.string()) << path;
        }
        if (!allowed) {
            EXPECT_EQ(error_text(write(path.string(), bytes_of("x"))), "forbidden path: " + path.string()) << path;
        }
    }
    // The loop also tried to write "x" along each refused path, three of which lead to this file,
    // so its content must be unchanged.
    EXPECT_EQ(read_text(root() / "elsewhere" / "secret.txt"), "secret");
}

TEST_F(FileCommandsTest, DialogPickedPathOutsideTheAppDirectoriesBecomesUsable)
{
    auto picked = root() / "elsewhere" / "backup.txt";
    EXPECT_EQ(error_text(write(picked.string(), bytes_of("a"))), "forbidden path: " + picked.string());
    // The commands hold a reference to the scope, so a path allowed after registration counts from
    // the next call on.
    m_permissions.file_scope().allow_path(picked);
    EXPECT_EQ(write(picked.string(), bytes_of("picked")).status, bridge::ReplyStatus::Ok);
    auto reply = read("plugin:fs|read_file", picked.string());
    EXPECT_EQ(std::get<Bytes>(reply.body), bytes_of("picked"));
    // Only the picked file, not its neighbours.
    auto neighbour = root() / "elsewhere" / "other.txt";
    EXPECT_EQ(error_text(write(neighbour.string(), bytes_of("a"))), "forbidden path: " + neighbour.string());
}

TEST_F(FileCommandsTest, WritingReplacesTheWholeFile)
{
    auto target = root() / "data" / "chat.json";
    // The earlier content is longer than the new one, so a write that did not truncate would leave
    // a visible tail.
    write_text(target, "a much longer earlier content");
    ASSERT_EQ(write(target.string(), bytes_of("short")).status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(target), "short");
    // Holds zero bytes, a line feed, a carriage return and 255, which is never valid in UTF-8; a
    // path through text would alter or cut some of them.
    Bytes binary { 0, 255, 10, 0, 13 };
    ASSERT_EQ(write(target.string(), binary).status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(std::get<Bytes>(read("plugin:fs|read_file", target.string()).body), binary);
    // With no data there is nothing to write, so truncation on opening alone must empty the file.
    ASSERT_EQ(write(target.string(), {}).status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST_F(FileCommandsTest, WriteOptionsHeader)
{
    auto target = root() / "data" / "log.txt";
    // The file does not exist yet: `append` leaves `create` at its default of true, so the first
    // call makes it and the second adds to it.
    ASSERT_EQ(write(target.string(), bytes_of("one"), R"({"append":true})").status, bridge::ReplyStatus::Ok);
    ASSERT_EQ(write(target.string(), bytes_of("two"), R"({"append":true})").status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(target), "onetwo");
    // The same file now exists, which is the very condition `createNew` refuses.
    EXPECT_EQ(error_text(write(target.string(), bytes_of("x"), R"({"createNew":true})")),
        "failed to open file at path: " + target.string() + " with error: File exists");
    auto missing = root() / "data" / "missing.txt";
    EXPECT_EQ(error_text(write(missing.string(), bytes_of("x"), R"({"create":false})")),
        "failed to open file at path: " + missing.string() + " with error: No such file or directory");
    // A refused write must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(FileCommandsTest, StagedPiecesReplaceTheFileOnlyWithTheLast)
{
    auto folder = root() / "data";
    auto target = folder / "backup.json";
    write_text(target, "the earlier backup");
    // An unusual mode, so that the check at the end can tell whether the replacement took over the
    // permissions of the earlier file.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(write(target.string(), bytes_of("one "), R"({"staged":true})").status, bridge::ReplyStatus::Ok);
    // Within a staged write `append` means a later piece of the same write, not adding to the
    // target: the result below does not contain the earlier backup.
    ASSERT_EQ(write(target.string(), bytes_of("two "), R"({"staged":true,"append":true})").status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(target), "the earlier backup");
    // Between the pieces the folder holds the untouched target and the file that collects the
    // pieces.
    ASSERT_EQ(names_in(folder).size(), 2u);
    ASSERT_EQ(write(target.string(), bytes_of("three"), R"({"staged":true,"append":true,"last":true})").status,
        bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(target), "one two three");
    // Once the last piece is in, the collecting file must be gone from the folder.
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "backup.json" });
    EXPECT_EQ(std::filesystem::status(target).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);

    // One piece that is also the last; a new file is made where there was none.
    auto fresh = folder / "fresh.json";
    // Without `append` the piece is the first, and with `last` also the final one, so the whole
    // write takes a single call.
    ASSERT_EQ(write(fresh.string(), bytes_of("whole"), R"({"staged":true,"last":true})").status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(fresh), "whole");
    EXPECT_EQ(names_in(folder), (std::vector<std::string> { "backup.json", "fresh.json" }));
}

TEST_F(FileCommandsTest, StagedWriteThatFailsPartWayLeavesTheEarlierFileAndNoPartialOne)
{
    auto folder = root() / "data";
    auto target = folder / "backup.json";
    write_text(target, "the earlier backup");
    Bytes piece(40 * 1024, 'x');
    {
        // Two pieces of 40 KiB under a limit of 64 KiB: the first fits, the second would bring the
        // file to 80 KiB and fails. The block ends the limit before the later checks, so that the
        // final refusal cannot come from it.
        FileSizeLimit limit(64 * 1024);
        ASSERT_EQ(write(target.string(), piece, R"({"staged":true})").status, bridge::ReplyStatus::Ok);
        EXPECT_EQ(error_text(write(target.string(), piece, R"({"staged":true,"append":true})")),
            "failed to write bytes to file at path: " + target.string() + " with error: File too large");
    }
    EXPECT_EQ(read_text(target), "the earlier backup");
    // The partly written file is removed as soon as the piece fails, not when another write
    // starts.
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "backup.json" });
    // The failed write is over: a later piece of it has nothing to add to.
    EXPECT_EQ(error_text(write(target.string(), piece, R"({"staged":true,"append":true,"last":true})")),
        "failed to open file at path: " + target.string() + " with error: no write of this file is in progress");
    EXPECT_EQ(read_text(target), "the earlier backup");
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "backup.json" });
}

TEST_F(FileCommandsTest, StagedWriteRefusesWhatAPlainWriteRefuses)
{
    auto folder = root() / "data";
    std::filesystem::create_directories(folder / "folder.json");
    auto pipe = folder / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // `reason` is the end of the message. The directory gets the system's own text for EISDIR, the
    // pipe the text for files that are not regular.
    struct Case {
        std::string name;
        std::string reason;
    } const cases[] {
        { "folder.json", "Is a directory" },
        { "pipe.json", "not a regular file" },
    };
    for (auto const& [name, reason] : cases) {
        auto path = (folder / name).string();
        // Allows each path explicitly, so the refusal that follows is about the kind of file and
        // not about the scope.
        m_permissions.file_scope().allow_path(path);
        EXPECT_EQ(error_text(write(path, bytes_of("x"), R"({"staged":true,"last":true})")),
            "failed to open file at path: " + path + " with error: " + reason);
    }
    // Both entries are still there and nothing was added beside them, although a staged write
    // would otherwise have put a file in their place.
    EXPECT_EQ(names_in(folder), (std::vector<std::string> { "folder.json", "pipe.json" }));
}

TEST_F(FileCommandsTest, PathHeaderIsPercentDecoded)
{
    auto target = root() / "data" / "my file ü.txt";
    // "%20" is a space, and "%C3%BC" is the two-byte UTF-8 form of the letter ü, so the escapes
    // are decoded as bytes and not one character each.
    auto encoded = (root() / "data").string() + "/my%20file%20%C3%BC.txt";
    ASSERT_EQ(write(encoded, bytes_of("decoded")).status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(target), "decoded");
}

TEST_F(FileCommandsTest, RefusalTexts)
{
    auto target = (root() / "data" / "x.txt").string();
    // "%FF" decodes to a byte that cannot occur in UTF-8, and the call ends before the scope is
    // asked.
    EXPECT_EQ(error_text(write(target + "%FF", bytes_of("x"))), "path is not a valid UTF-8");

    auto without_path = page_call_with_bytes("plugin:fs|write_text_file", bytes_of("x"));
    EXPECT_EQ(error_text(call(std::move(without_path))), "missing file path");

    // The object and the text are no arrays; in the two arrays the second element is wrong, 256
    // being too large for a byte and "2" being no number.
    for (auto body : { Json::object(), Json("text"), Json { 1, 256 }, Json { 1, "2" } }) {
        auto request = page_call("plugin:fs|write_file", body);
        request.headers["path"] = target;
        EXPECT_EQ(error_text(call(std::move(request))), "unexpected invoke body") << body.dump();
    }

    auto missing = (root() / "config" / "missing.txt").string();
    EXPECT_EQ(error_text(read("plugin:fs|read_text_file", missing)),
        "failed to open file at path: " + missing + " with error: No such file or directory");
    auto folder = (root() / "config" / "folder").string();
    std::filesystem::create_directories(folder);
    // Opening a directory for reading succeeds, so this refusal comes from the type check after
    // the open and has a different beginning from the one above.
    EXPECT_EQ(error_text(read("plugin:fs|read_file", folder)),
        "failed to read file as text at path: " + folder + " with error: Is a directory");
    EXPECT_EQ(error_text(call(page_call("plugin:fs|read_file"))),
        "command read_file missing required key path");
}

TEST_F(FileCommandsTest, OnlyRegularFilesAreReadOrWritten)
{
    // A pipe without a writer would hold the task thread for good; a device would never end.
    auto pipe = root() / "elsewhere" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Both are allowed by the scope, so only the file type stands in the way. /dev/zero is tried
    // for reading alone.
    for (auto const& path : { pipe, std::filesystem::path("/dev/zero") }) {
        m_permissions.file_scope().allow_path(path);
        auto refusal = "failed to open file at path: " + path.string() + " with error: not a regular file";
        EXPECT_EQ(error_text(read("plugin:fs|read_file", path.string())), refusal);
        if (path == pipe) {
            // Without a reader, a non-blocking open of a pipe for writing fails at once with
            // ENXIO, so the message is the system's and the type check is not reached.
            EXPECT_EQ(error_text(write(path.string(), bytes_of("x"))),
                "failed to open file at path: " + path.string() + " with error: No such device or address");
        }
    }
    // With a reader waiting, the pipe opens for writing and is refused all the same.
    system::FileDescriptor reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
    // If this open had failed, the write below would see no reader and give the other message, so
    // the test stops here.
    ASSERT_TRUE(reader);
    EXPECT_EQ(error_text(write(pipe.string(), bytes_of("x"))),
        "failed to open file at path: " + pipe.string() + " with error: not a regular file");
}

TEST_F(FileCommandsTest, FileLargerThanTheLimitIsRefusedUnread)
{
    auto large = root() / "data" / "large.bin";
    write_text(large, "");
    // Sets the size one byte over the limit without writing a gigabyte of data. The reported size
    // alone must lead to the refusal.
    std::filesystem::resize_file(large, max_read_file_size + 1);
    EXPECT_EQ(error_text(read("plugin:fs|read_file", large.string())),
        "failed to read file as text at path: " + large.string() + " with error: the file is larger than 1 GiB");
}

TEST_F(FileCommandsTest, JsonNumberArrayBodyIsWrittenAsBytes)
{
    auto target = root() / "cache" / "numbers.bin";
    // The body is JSON here and not raw bytes: the numbers 104 and 105 are the codes of "h" and
    // "i".
    auto request = page_call("plugin:fs|write_file", Json { 104, 105 });
    request.headers["path"] = target.string();
    ASSERT_EQ(call(std::move(request)).status, bridge::ReplyStatus::Ok);
    EXPECT_EQ(read_text(target), "hi");
}

}
}
