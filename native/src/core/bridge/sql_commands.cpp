/*
 * Connects the page's SQL commands to the database service. Each handler checks its arguments on
 * the calling thread and replies at once if one fails; otherwise it moves them into the service
 * together with the responder, wrapped as a callback. The reply is then sent whenever the service
 * runs that callback.
 */
#include "core/bridge/arguments.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/db/sql_service.hpp"

namespace calvora::bridge {

namespace {

    // Takes over the responder, so the caller must not answer through it afterwards.
    db::SqlService::Reply to_responder(Responder respond)
    {
        return [respond = std::move(respond)](Result<Json> result) {
            if (result.is_error())
                respond(Reply::error(result.error().message));
            else
                respond(Reply::json(std::move(result).value()));
        };
    }

    struct Statement {
        std::string db;
        std::string query;
        Json values;
    };

    Result<Statement> statement_arguments(Call const& call)
    {
        auto db = required_argument<std::string>(call, "db");
        if (db.is_error())
            return db.error();
        auto query = required_argument<std::string>(call, "query");
        if (query.is_error())
            return query.error();
        // Decoding into a vector makes anything but an array an error; the elements are then
        // packed into one Json array again.
        auto values = required_argument<std::vector<Json>>(call, "values");
        if (values.is_error())
            return values.error();
        return Statement { std::move(db).value(), std::move(query).value(), Json(std::move(values).value()) };
    }

}

// The handlers keep a reference to `sql`, so the service must outlive every call the dispatcher
// passes on.
void register_sql_commands(Dispatcher& dispatcher, db::SqlService& sql)
{
    dispatcher.add_command("sql", "load", [&sql](Call call, Responder respond) {
        auto db = required_argument<std::string>(call, "db");
        if (db.is_error())
            return respond(Reply::error(db.error().message));
        sql.load(std::move(db).value(), to_responder(std::move(respond)));
    });
    dispatcher.add_command("sql", "execute", [&sql](Call call, Responder respond) {
        auto statement = statement_arguments(call);
        if (statement.is_error())
            return respond(Reply::error(statement.error().message));
        // The names refer to the members of the local `statement`, so moving from them empties it
        // without a copy.
        auto& [db, query, values] = statement.value();
        sql.execute(std::move(db), std::move(query), std::move(values), to_responder(std::move(respond)));
    });
    dispatcher.add_command("sql", "select", [&sql](Call call, Responder respond) {
        auto statement = statement_arguments(call);
        if (statement.is_error())
            return respond(Reply::error(statement.error().message));
        auto& [db, query, values] = statement.value();
        sql.select(std::move(db), std::move(query), std::move(values), to_responder(std::move(respond)));
    });
}

}
