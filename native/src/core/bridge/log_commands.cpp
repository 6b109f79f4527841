/*
 * Gives the page a command that writes to the program's log. The handler decodes the call's
 * arguments one at a time and stops at the first that fails, so a bad call gets an error reply and
 * no record is built. A complete record goes to the logger installed for the process, and the page
 * gets a null JSON reply.
 */
#include "core/bridge/arguments.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/log/logger.hpp"

namespace calvora::bridge {

namespace {

    // The page numbers its levels from 1 (trace) to 5 (error), the reverse of ours.
    Result<log::Level> page_level(Call const& call)
    {
        auto found = find_argument(call, "level");
        if (found.is_error())
            return found.error();
        if (!found.value())
            return Error { missing_key_text(command_name(call), "level") };
        std::uint32_t number = 0;
        // decode_value answers with a failure, so a truthy result means the value did not fit; -1
        // and the string "3" are refused here along with 0 and 6.
        if (decode_value(*found.value(), number) || number < 1 || number > 5)
            return Error { invalid_args_text(
                command_name(call), "level", "expected a level from 1 to 5, " + found_text(*found.value())) };
        // The range check above makes this cast valid: page level 1 becomes 5, 3 stays 3 and 5
        // becomes 1.
        return static_cast<log::Level>(6 - number);
    }

    Result<log::Record> page_record(Call const& call)
    {
        auto level = page_level(call);
        if (level.is_error())
            return level.error();
        auto message = required_argument<std::string>(call, "message");
        if (message.is_error())
            return message.error();
        auto location = optional_argument<std::string>(call, "location");
        if (location.is_error())
            return location.error();
        auto file = optional_argument<std::string>(call, "file");
        if (file.is_error())
            return file.error();
        auto line = optional_argument<std::uint32_t>(call, "line");
        if (line.is_error())
            return line.error();
        auto key_values = optional_argument<std::map<std::string, std::string>>(call, "keyValues");
        if (key_values.is_error())
            return key_values.error();
        return log::Record {
            .level = level.value(),
            .message = std::move(message).value(),
            .target = location.value() ? "webview:" + *location.value() : "webview",
            .file = std::move(file).value(),
            .line = line.value(),
            .key_values = std::move(key_values).value().value_or(std::map<std::string, std::string> {}),
        };
    }

}

void register_log_commands(Dispatcher& dispatcher)
{
    dispatcher.add_command("log", "log", [](Call call, Responder respond) {
        auto record = page_record(call);
        if (record.is_error())
            return respond(Reply::error(record.error().message));
        // With no logger installed the record is dropped, and the page still gets its success
        // reply.
        if (auto* logger = log::installed())
            logger->write(record.value());
        respond(Reply::json(nullptr));
    });
}

}
