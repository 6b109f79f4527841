#include "shell/credential_commands.hpp"

#include "core/bridge/arguments.hpp"

namespace calvora::shell {

struct CredentialAddress {
    CredentialKind kind;
    std::string name;
};

static Result<CredentialAddress> decode_address(bridge::Call const& call)
{
    auto kind_text = bridge::required_argument<std::string>(call, "kind");
    if (kind_text.is_error())
        return kind_text.error();
    auto kind = parse_credential_kind(kind_text.value());
    if (!kind)
        return Error { bridge::invalid_args_text(call.command, "kind", "expected \"preset\" or \"account\"") };
    auto name = bridge::required_argument<std::string>(call, "name");
    if (name.is_error())
        return name.error();
    if (name.value().empty())
        return Error { bridge::invalid_args_text(call.command, "name", "expected a non-empty name") };
    return CredentialAddress { *kind, std::move(name).value() };
}

static bridge::Reply to_reply(Result<void> const& result)
{
    return result.is_error() ? bridge::Reply::error(result.error().message) : bridge::Reply::json(nullptr);
}

CredentialCommands::~CredentialCommands()
{
    m_store.cancel();
}

bool CredentialCommands::dispatch(bridge::Call const& call, bridge::Responder const& respond)
{
    enum class Action { Read, Write, Remove };
    Action action;
    if (call.command == "read_credential")
        action = Action::Read;
    else if (call.command == "write_credential")
        action = Action::Write;
    else if (call.command == "remove_credential")
        action = Action::Remove;
    else
        return false;

    auto address = decode_address(call);
    if (address.is_error()) {
        respond(bridge::Reply::error(address.error().message));
        return true;
    }
    std::string value;
    if (action == Action::Write) {
        auto decoded = bridge::required_argument<std::string>(call, "value");
        if (decoded.is_error()) {
            respond(bridge::Reply::error(decoded.error().message));
            return true;
        }
        value = std::move(decoded).value();
    }

    m_worker.post([&store = m_store, action, address = std::move(address).value(), value = std::move(value), respond] {
        switch (action) {
        case Action::Read: {
            auto read = store.read(address.kind, address.name);
            if (read.is_error())
                respond(bridge::Reply::error(read.error().message));
            else if (read.value())
                respond(bridge::Reply::json(*read.value()));
            else
                respond(bridge::Reply::json(nullptr));
            break;
        }
        case Action::Write:
            respond(to_reply(store.write(address.kind, address.name, value)));
            break;
        case Action::Remove:
            respond(to_reply(store.remove(address.kind, address.name)));
            break;
        }
    });
    return true;
}

}
