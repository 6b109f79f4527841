/*
 * Serves the page's whole-file reads and writes. A command handler takes the path, options and
 * data out of the call and answers at once if they are malformed; otherwise it posts a task that
 * owns them. The task checks the path against the scope, opens the normalised form, insists on a
 * regular file, then transfers the bytes and responds. Staged writes take another route after the
 * scope check: their pieces go to one StagedWrites object shared by both write commands, so it can
 * carry a write from its first piece to its last.
 */
#include "core/services/file_commands.hpp"

#include "core/bridge/arguments.hpp"
#include "core/services/staged_writes.hpp"
#include "core/system/file_descriptor.hpp"
#include "core/text/percent_encoding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace calvora::services {

namespace {

using bridge::Bytes;
using bridge::Call;
using bridge::Json;
using bridge::Reply;
using bridge::Responder;
using system::FileDescriptor;

// The defaults describe a plain write: make the file if it is missing, replace its content if not.
// For a staged write only `append` and `last` are passed on, `append` marking a piece that follows
// an earlier one.
struct WriteOptions {
    bool append { false };
    bool create { true };
    bool create_new { false };
    // The page's replacing writes: pieces go to a file beside the target, put in place with the last.
    bool staged { false };
    bool last { false };
};

// `error` is an errno value. The callers pass the path as the page sent it, not its normalised
// form, so the page recognises it in the message.
std::string with_error(std::string_view step, std::string const& path, int error)
{
    return std::string(step) + path + " with error: " + std::strerror(error);
}

// The normalised form to open, or nothing when the scope refuses the path.
std::optional<std::filesystem::path> allowed_path(config::FileScope const& scope, std::string const& path)
{
    auto normalised = config::normalise_scope_path(path);
    if (normalised.empty() || !scope.allows(normalised))
        return std::nullopt;
    return normalised;
}

// `size` is what fstat reported right after opening; the file can still change afterwards.
struct OpenFile {
    FileDescriptor descriptor;
    std::uint64_t size { 0 };
};

// Opening never waits (a pipe without a writer would); what is open must then be a regular file.
Result<OpenFile> open_regular_file(std::filesystem::path const& target, int flags, std::string const& path)
{
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link, and O_NOCTTY keeps
    // a terminal from becoming the controlling one. The mode 0666 matters only when the flags hold
    // O_CREAT, and the umask then narrows it.
    FileDescriptor file(::open(target.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
    if (!file)
        return Error { with_error("failed to open file at path: ", path, errno) };
    // The type is taken from the open descriptor and not from the path, so the answer is about the
    // very file that will be read or written.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return Error { with_error("failed to open file at path: ", path, errno) };
    // Reached by reads: a directory can be opened with O_RDONLY, while opening one for writing
    // already fails above with EISDIR. That is why the text speaks of reading.
    if (S_ISDIR(status.st_mode))
        return Error { with_error("failed to read file as text at path: ", path, EISDIR) };
    if (!S_ISREG(status.st_mode))
        return Error { "failed to open file at path: " + path + " with error: not a regular file" };
    return OpenFile { std::move(file), static_cast<std::uint64_t>(status.st_size) };
}

std::string too_large(std::string const& path)
{
    return "failed to read file as text at path: " + path + " with error: the file is larger than 1 GiB";
}

Reply read_whole_file(config::FileScope const& scope, std::string const& path)
{
    auto target = allowed_path(scope, path);
    if (!target)
        return Reply::error("forbidden path: " + path);
    auto opened = open_regular_file(*target, O_RDONLY, path);
    if (opened.is_error())
        return Reply::error(opened.error().message);
    // Refuses a large file before any of it is read. A file of exactly max_read_file_size still
    // passes.
    if (opened.value().size > max_read_file_size)
        return Reply::error(too_large(path));
    auto file = std::move(opened).value().descriptor;
    Bytes contents;
    std::uint8_t buffer[65536];
    for (;;) {
        auto count = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the call before any data arrived, so the same read is simply tried
        // again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Reply::error(with_error("failed to read file as text at path: ", path, errno));
        if (count == 0)
            return Reply::bytes(std::move(contents));
        // The file may grow while it is read.
        if (contents.size() + static_cast<std::size_t>(count) > max_read_file_size)
            return Reply::error(too_large(path));
        // Runs after the limit check, so `contents` never grows beyond max_read_file_size even if
        // the file does.
        contents.insert(contents.end(), buffer, buffer + count);
    }
}

Reply write_whole_file(config::FileScope const& scope, StagedWrites& staged, std::string const& path,
    WriteOptions options, Bytes const& data)
{
    auto target = allowed_path(scope, path);
    if (!target)
        return Reply::error("forbidden path: " + path);
    // Must come before the plain open below, whose O_TRUNC would empty the target at the first
    // piece. The scope check above applies to every piece.
    if (options.staged) {
        auto written = staged.write(*target, path, options.append ? Piece::Later : Piece::First,
            options.last ? Ending::Last : Ending::MoreToCome, data);
        return written.is_error() ? Reply::error(written.error().message) : Reply::json(nullptr);
    }
    int flags = O_WRONLY | (options.append ? O_APPEND : O_TRUNC);
    // `create_new` takes precedence over `create`: with O_EXCL an existing file makes the open
    // fail instead of being replaced. With neither flag, a missing file is an error.
    if (options.create_new)
        flags |= O_CREAT | O_EXCL;
    else if (options.create)
        flags |= O_CREAT;
    auto opened = open_regular_file(*target, flags, path);
    if (opened.is_error())
        return Reply::error(opened.error().message);
    auto file = std::move(opened).value().descriptor;
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`. Empty data skips
    // the loop, and without append the file is then left empty by O_TRUNC alone.
    while (done < data.size()) {
        auto count = ::write(file.get(), data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Reply::error(with_error("failed to write bytes to file at path: ", path, errno));
        done += static_cast<std::size_t>(count);
    }
    return Reply::json(nullptr);
}

// The page sends no options, so the header then holds no valid JSON and the defaults apply.
WriteOptions write_options(Call const& call)
{
    WriteOptions options;
    auto header = call.headers.find("options");
    if (header == call.headers.end())
        return options;
    // The last argument turns exceptions off, so bad text such as "undefined" comes back as a
    // discarded value.
    auto json = Json::parse(header->second, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return options;
    // A missing key or a value that is no boolean leaves the default in place; it is not reported.
    auto flag = [&json](char const* key, bool& out) {
        if (auto found = json.find(key); found != json.end() && found->is_boolean())
            out = found->get<bool>();
    };
    flag("append", options.append);
    flag("create", options.create);
    flag("createNew", options.create_new);
    flag("staged", options.staged);
    flag("last", options.last);
    return options;
}

struct WriteRequest {
    std::string path;
    WriteOptions options;
    Bytes data;
};

Result<WriteRequest> write_request(Call& call)
{
    WriteRequest request;
    // Raw bytes are moved out of the call, which is why it is taken by non-const reference. The
    // headers read further down are not touched by this.
    if (auto* bytes = std::get_if<Bytes>(&call.payload)) {
        request.data = std::move(*bytes);
    } else {
        auto const& json = std::get<Json>(call.payload);
        // decode_value yields something that tests true when it fails, for instance on a number
        // over 255. The array test keeps other JSON kinds from reaching it.
        if (!json.is_array() || bridge::decode_value(json, request.data))
            return Error { "unexpected invoke body" };
    }
    auto header = call.headers.find("path");
    if (header == call.headers.end())
        return Error { "missing file path" };
    // Decoding comes before the UTF-8 check because escapes can produce any byte: "%FF" is plain
    // ASCII in the header but invalid once decoded.
    request.path = text::percent_decode(header->second);
    if (!bridge::is_valid_utf8(request.path))
        return Error { "path is not a valid UTF-8" };
    request.options = write_options(call);
    return request;
}

}

void register_file_commands(bridge::Dispatcher& dispatcher, config::FileScope const& scope, PostTask post)
{
    // Each handler is registered under two commands and is copied for that; the shared pointers
    // let the copies use the same PostTask and the same StagedWrites.
    auto shared_post = std::make_shared<PostTask>(std::move(post));
    auto staged = std::make_shared<StagedWrites>();
    auto reader = [&scope, shared_post](Call call, Responder respond) {
        // A missing path is answered right here, without posting a task.
        auto path = bridge::required_argument<std::string>(call, "path");
        if (path.is_error())
            return respond(Reply::error(path.error().message));
        (*shared_post)([&scope, path = std::move(path).value(), respond = std::move(respond)] {
            respond(read_whole_file(scope, path));
        });
    };
    // The request is parsed before posting and then moved into the task, which runs on its own
    // copy of the path, options and data after `call` is gone. The task also holds `staged`,
    // keeping it alive as long as needed.
    auto writer = [&scope, shared_post, staged](Call call, Responder respond) {
        auto request = write_request(call);
        if (request.is_error())
            return respond(Reply::error(request.error().message));
        (*shared_post)([&scope, staged, request = std::move(request).value(), respond = std::move(respond)] {
            respond(write_whole_file(scope, *staged, request.path, request.options, request.data));
        });
    };
    // The page decodes text itself, so both reads answer with the file's bytes.
    dispatcher.add_command("fs", "read_file", reader);
    dispatcher.add_command("fs", "read_text_file", reader);
    dispatcher.add_command("fs", "write_file", writer);
    dispatcher.add_command("fs", "write_text_file", writer);
}

}
