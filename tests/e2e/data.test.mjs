import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { launch, makeProfile } from "./harness.mjs";

const finalColumns = {
  characters: ["id", "last_update", "name", "definition", "greetings", "tagline", "creator_notes", "avatar"],
  generation_presets: [
    "id", "last_update", "name", "generation_provider", "generation_server", "generation_model", "generation_key",
    "provider_options", "max_tokens", "temperature", "seed", "top_k", "top_p", "min_p", "frequency_penalty",
    "presence_penalty", "reasoning",
  ],
  instruct_chats: ["id", "last_update", "name", "system_prompt", "create_date", "archived", "total_tokens", "messages"],
};

describe("data store in the real program", () => {
  test("a fresh start migrates data.db and seeds the user character once", async () => {
    const profile = makeProfile();
    let session = await launch({ profile });
    try {
      await session.waitFor("the seeded user", async () => (await session.select("SELECT name FROM characters")).length === 1);
      const migrations = await session.select("SELECT version, success, length(checksum) AS size FROM _migrations ORDER BY version");
      assert.deepEqual(migrations, [1, 2, 3, 4].map((version) => ({ version, success: 1, size: 48 })));
      for (const [table, columns] of Object.entries(finalColumns)) {
        const info = await session.select(`SELECT name FROM pragma_table_info('${table}')`);
        assert.deepEqual(info.map((row) => row.name), columns, table);
      }
      const [journal] = await session.select("PRAGMA journal_mode");
      assert.equal(journal.journal_mode, "delete");
    } finally {
      await session.close();
    }

    session = await launch({ profile });
    try {
      await session.waitFor("the page", () => session.execute("return document.querySelector('#app')?.childElementCount > 0"));
      const characters = await session.select("SELECT name FROM characters");
      assert.deepEqual(characters, [{ name: "User" }]);
    } finally {
      await session.close();
    }
  });
});
