/*
 * Runs SQL text against one SQLite database and turns its rows into JSON. open() applies the
 * limits and installs authorize() and check_progress() as callbacks. The public calls that step
 * statements start with begin_call(), which clears the old reason and sets the deadline; a
 * callback that stops a statement leaves its reason in m_failure_reason, and explained() appends
 * it to SQLite's error. execute() and select() share run_query(), which caches the first statement
 * of a query and hands the rest of the text to run_statements().
 */
#include "core/db/connection.hpp"

#include "core/db/statement_policy.hpp"

#include <sqlite3.h>

#include <string_view>

namespace calvora::db {

void StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

static constexpr int busy_timeout_ms = 5000;
// How many virtual-machine steps run between two looks at the clock.
static constexpr int progress_interval = 1000;
// Ends both errors in the same words: that of a running statement cut short and that of a call
// refused at its start.
static constexpr char const* closing_reason = "the database is closing";

// The extended code separates cases that share a primary one: a UNIQUE violation gives 2067, not
// the general 19. Call it before another use of the handle replaces the error.
static Error database_error_of(sqlite3* handle)
{
    return Error { "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(handle)) + ") "
        + sqlite3_errmsg(handle) };
}

namespace {

    // A cached statement is reset and its bindings cleared after every use, failed ones too, so a later call never
    // finds it busy or holding the previous call's values.
    class ResetAfterUse {
    public:
        explicit ResetAfterUse(sqlite3_stmt* statement)
            : m_statement(statement)
        {
        }
        ~ResetAfterUse()
        {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
        ResetAfterUse(ResetAfterUse const&) = delete;
        ResetAfterUse& operator=(ResetAfterUse const&) = delete;

    private:
        sqlite3_stmt* m_statement;
    };

}

// The page's rules: every number is bound as a double (INTEGER affinity stores whole values as integers again);
// booleans, arrays and objects are bound as their JSON text.
static int bind_value(sqlite3_stmt* statement, int index, Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return sqlite3_bind_null(statement, index);
    case Json::value_t::string: {
        auto const& text = value.get_ref<std::string const&>();
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // 7 is bound as 7.0; an INTEGER column stores it as 7, while a column without affinity
        // keeps 7.0.
        return sqlite3_bind_double(statement, index, value.get<double>());
    case Json::value_t::boolean:
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        break;
    }
    // true is bound as the text "true" and an array as text such as "[1,2]". The replace handler
    // writes U+FFFD for invalid UTF-8, where the default one would throw. SQLITE_TRANSIENT is
    // needed below because this string ends with the function.
    auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

static Json read_column(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        // Fetched before the length, since this call may convert the value and the byte count must
        // belong to the converted form. The explicit length keeps NUL bytes inside the text.
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        auto const* bytes = static_cast<unsigned char const*>(sqlite3_column_blob(statement, column));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        // A blob becomes an array of numbers: x'00FF' reads as [0,255]. For an empty blob the
        // pointer is null and the size 0, so the loop does not touch it.
        Json array = Json::array();
        for (std::size_t index = 0; index < size; ++index)
            array.push_back(bytes[index]);
        return array;
    }
    default:
        return nullptr;
    }
}

// Values go to the placeholders in order; the statements of one text share the list, each taking the next ones.
static Result<void> bind_parameters(sqlite3_stmt* statement, Json const& values, std::size_t& offset)
{
    // The count is the highest placeholder index, so ?1 written twice takes one value. If two
    // statements have two and one placeholders, the first uses positions 0 and 1 and moves offset
    // to 2, and the second takes position 2.
    int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        std::size_t position = offset + static_cast<std::size_t>(index) - 1;
        if (position >= values.size())
            return Error { "wrong number of parameters, parameter ?" + std::to_string(position + 1)
                + " requested but have only " + std::to_string(values.size()) };
        if (bind_value(statement, index, values[position]) != SQLITE_OK)
            return database_error_of(sqlite3_db_handle(statement));
    }
    offset += static_cast<std::size_t>(count);
    return {};
}

// A later column of the same name keeps the first one's position and takes its value.
static Json read_row(sqlite3_stmt* statement)
{
    Json row = Json::object();
    int count = sqlite3_column_count(statement);
    for (int column = 0; column < count; ++column) {
        char const* name = sqlite3_column_name(statement, column);
        // SELECT 1 AS a, 2 AS b, 3 AS a gives {"a":3,"b":2}.
        row[name ? name : ""] = read_column(statement, column);
    }
    return row;
}

// With rows null, the rows are stepped over without being read. Rows pushed before a failure stay
// in the array, so the caller has to drop it on an error.
static Result<void> step_all(sqlite3_stmt* statement, Json* rows)
{
    for (;;) {
        int status = sqlite3_step(statement);
        if (status == SQLITE_DONE)
            return {};
        if (status != SQLITE_ROW)
            return database_error_of(sqlite3_db_handle(statement));
        if (rows)
            rows->push_back(read_row(statement));
    }
}

// Statements of one text run in turn; each is prepared only when reached, since it may use what the one before it
// created.
static Result<void> run_statements(
    sqlite3* handle, std::string_view text, Json const& values, std::size_t& offset, Json* rows)
{
    // No transaction is opened here, so statements that ran before a failing one keep their effect
    // unless the caller or the text itself opened one.
    char const* cursor = text.data();
    char const* end = text.data() + text.size();
    while (cursor < end) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(handle, cursor, static_cast<int>(end - cursor), &raw, &cursor) != SQLITE_OK)
            return database_error_of(handle);
        StatementPtr statement(raw);
        // Blanks and comments compile to no statement; cursor has already moved past them.
        if (!statement)
            continue;
        if (auto bound = bind_parameters(statement.get(), values, offset); !bound)
            return bound;
        if (auto stepped = step_all(statement.get(), rows); !stepped)
            return stepped;
    }
    return {};
}

Result<std::unique_ptr<Connection>> Connection::open(std::filesystem::path const& file)
{
    sqlite3* handle = nullptr;
    int status = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite leaves the handle null only when it cannot allocate it, and sqlite3_errstr needs no
    // handle. After other failures the handle exists and still has to be closed, which the
    // unique_ptr below does on the early return.
    if (!handle)
        return Error { std::string("error returned from database: (code: ") + std::to_string(status) + ") "
            + sqlite3_errstr(status) };
    std::unique_ptr<Connection> connection(new Connection(handle));
    if (status != SQLITE_OK)
        return connection->database_error();

    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    // The page runs raw SQL, so it must not reach other files or native code through this connection.
    sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
    int enabled = 0;
    // Each switch reports its new state in enabled, but only the return codes are looked at.
    // Foreign key enforcement is a setting of the connection, not of the file, so it has to be
    // turned on at every open.
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &enabled) != SQLITE_OK
        || sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &enabled) != SQLITE_OK
        || sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &enabled) != SQLITE_OK
        || sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK)
        return connection->database_error();
    // The flag above leaves the bound-parameter form of fts3_tokenizer usable; the authorizer refuses every form.
    sqlite3_set_authorizer(handle, &Connection::authorize, connection.get());
    sqlite3_progress_handler(handle, progress_interval, &Connection::check_progress, connection.get());
    return connection;
}

// SQLite asks this while it compiles a statement, so a refused one fails with SQLITE_AUTH before
// it runs. self is the heap address given in open(), which stays the same when the unique_ptr
// moves.
int Connection::authorize(void* self, int action, char const* first, char const* second, char const*, char const*)
{
    auto refusal = refusal_of(action, first, second);
    if (!refusal)
        return SQLITE_OK;
    static_cast<Connection*>(self)->m_failure_reason = std::move(*refusal);
    return SQLITE_DENY;
}

int Connection::check_progress(void* self)
{
    auto& connection = *static_cast<Connection*>(self);
    auto now = Clock::now();
    // Looked at before the budget, so a statement past both moments reports the closing. A nonzero
    // return makes SQLite end the statement with SQLITE_INTERRUPT.
    if (now >= connection.stop_moment()) {
        connection.m_failure_reason = closing_reason;
        return 1;
    }
    if (now >= connection.m_deadline) {
        connection.m_failure_reason = "the statement ran longer than its "
            + std::to_string(connection.m_statement_budget.count()) + " ms budget";
        return 1;
    }
    return 0;
}

void Connection::stop_by(Clock::time_point moment)
{
    auto wanted = moment.time_since_epoch().count();
    auto current = m_stop_at.load();
    // Only an earlier moment replaces the stored one: with 500 stored, 800 changes nothing and 300
    // is written. When another thread got in between, compare_exchange_weak reloads current and
    // the comparison is made again.
    while (wanted < current && !m_stop_at.compare_exchange_weak(current, wanted)) { }
}

Result<void> Connection::begin_call()
{
    m_failure_reason.clear();
    if (is_stopped())
        return Error { std::string("error returned from database: (code: ") + std::to_string(SQLITE_INTERRUPT) + ") "
            + sqlite3_errstr(SQLITE_INTERRUPT) + ": " + closing_reason };
    // One deadline for the whole call, so the statements of one text share the budget.
    m_deadline = Clock::now() + m_statement_budget;
    return {};
}

// Adds the reason only to a refusal or an interruption; a constraint error keeps SQLite's own
// text. An overrun reads "error returned from database: (code: 9) interrupted: the statement ran
// longer than its 10000 ms budget".
template<typename T> Result<T> Connection::explained(Result<T> result) const
{
    if (!result.is_error() || m_failure_reason.empty())
        return result;
    int code = sqlite3_errcode(m_handle);
    if (code != SQLITE_AUTH && code != SQLITE_INTERRUPT)
        return result;
    return Error { result.error().message + ": " + m_failure_reason };
}

Connection::Connection(sqlite3* handle)
    : m_handle(handle)
{
}

Connection::~Connection()
{
    // Statements are finalized before closing, since sqlite3_close_v2 would otherwise keep the
    // database open until the last one is gone. The index goes first because its iterators point
    // into the list.
    m_cache_index.clear();
    m_cache.clear();
    // Closing rolls back a transaction that is still open.
    sqlite3_close_v2(m_handle);
}

Error Connection::database_error() const { return database_error_of(m_handle); }

Result<StatementPtr> Connection::prepare(std::string const& sql)
{
    m_failure_reason.clear();
    sqlite3_stmt* statement = nullptr;
    // The length counts the terminating NUL, which can spare SQLite a copy. Without a tail pointer
    // only the first statement of sql is compiled.
    if (sqlite3_prepare_v2(m_handle, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, nullptr) != SQLITE_OK)
        return explained<StatementPtr>(database_error());
    return StatementPtr(statement);
}

Result<void> Connection::run(sqlite3_stmt* statement)
{
    if (auto begun = begin_call(); !begun)
        return begun;
    return explained(step_all(statement, nullptr));
}

Result<void> Connection::run_script(std::string const& script)
{
    if (auto begun = begin_call(); !begun)
        return begun;
    std::size_t offset = 0;
    // The value list is empty, so a placeholder in the script fails with "parameter ?1 requested
    // but have only 0".
    return explained(run_statements(m_handle, script, Json::array(), offset, nullptr));
}

Result<Connection::CachedStatement*> Connection::cached_statement(std::string const& query)
{
    if (auto found = m_cache_index.find(query); found != m_cache_index.end()) {
        // splice moves the node without copying it, so the iterators in m_cache_index and pointers
        // to the entry stay valid.
        m_cache.splice(m_cache.begin(), m_cache, found->second);
        return &*found->second;
    }
    // Empty statements (a lone ";") before the first real one give no statement and are skipped.
    sqlite3_stmt* raw = nullptr;
    char const* cursor = query.c_str();
    char const* end = cursor + query.size();
    while (!raw && cursor < end) {
        if (sqlite3_prepare_v3(
                m_handle, cursor, static_cast<int>(end - cursor), SQLITE_PREPARE_PERSISTENT, &raw, &cursor)
            != SQLITE_OK)
            return database_error();
    }
    // A text of nothing but blanks, comments or ";" is a success without a statement, and
    // run_query() then returns at once.
    if (!raw)
        return static_cast<CachedStatement*>(nullptr);
    if (m_cache.size() >= statement_cache_capacity) {
        // The index entry goes first, since its key is read from the node that pop_back()
        // destroys.
        m_cache_index.erase(m_cache.back().sql);
        m_cache.pop_back();
    }
    // For "SELECT 1; SELECT 2" the tail offset is 9, just behind the first ";".
    m_cache.push_front(CachedStatement { query, StatementPtr(raw), static_cast<std::size_t>(cursor - query.c_str()) });
    m_cache_index.emplace(query, m_cache.begin());
    return &m_cache.front();
}

Result<void> Connection::run_query(std::string const& query, Json const& values, Json* rows)
{
    if (!values.is_array())
        return Error { "values must be a JSON array" };

    auto cached = cached_statement(query);
    if (!cached)
        return cached.error();
    if (!cached.value())
        return {};

    std::size_t offset = 0;
    {
        sqlite3_stmt* statement = cached.value()->statement.get();
        ResetAfterUse reset(statement);
        if (auto bound = bind_parameters(statement, values, offset); !bound)
            return bound;
        if (auto stepped = step_all(statement, rows); !stepped)
            return stepped;
    }

    // The tail is compiled anew on each call and goes on in the value list where the first
    // statement stopped.
    return run_statements(m_handle, std::string_view(query).substr(cached.value()->tail_offset), values, offset, rows);
}

Result<Json> Connection::execute(std::string const& query, Json const& values)
{
    if (auto begun = begin_call(); !begun)
        return begun.error();
    // The counter runs for the connection's whole life, so the difference is this call's share. It
    // includes rows changed by triggers and foreign key actions.
    auto changes_before = sqlite3_total_changes64(m_handle);
    if (auto ran = explained(run_query(query, values, nullptr)); !ran)
        return ran.error();
    // The row id belongs to the connection's latest insert, so after an UPDATE it can come from an
    // earlier call; it is 0 when nothing was inserted yet.
    return Json::array({ static_cast<std::int64_t>(sqlite3_total_changes64(m_handle) - changes_before),
        static_cast<std::int64_t>(sqlite3_last_insert_rowid(m_handle)) });
}

Result<Json> Connection::select(std::string const& query, Json const& values)
{
    if (auto begun = begin_call(); !begun)
        return begun.error();
    Json rows = Json::array();
    if (auto ran = explained(run_query(query, values, &rows)); !ran)
        return ran.error();
    return rows;
}

}
