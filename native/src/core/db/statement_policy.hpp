#pragma once

#include <optional>
#include <string>

namespace calvora::db {

// What the page's raw SQL may do on its connection: the tables, indexes, views and triggers of its own
// library, transactions, and a few pragmas. Refused: native pointers (fts3_tokenizer), extensions,
// virtual tables, other database files, and every pragma that would change durability or trust.
// `action` and the two texts are those of SQLite's authorizer callback. Answers nothing when allowed,
// else why not, for the error text.
std::optional<std::string> refusal_of(int action, char const* first, char const* second);

}
