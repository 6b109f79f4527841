// Not a test: prints how long one stream part costs the chat session (prompt assembly, save and
// the whole loop) for a large chat, against the local model-server double and the SQL stand-in.
import { spawn } from "node:child_process";
import { createPinia, setActivePinia } from "pinia";
import { it, vi } from "vitest";
import { startModelServer } from "../../tests/servers/model-server.mjs";
import { createLocalPreset } from "../../web/test-support/chat-backend";
import { SqlHostStandin, useSqlHostStandin } from "../../web/test-support/sql-host-standin";

vi.mock("../../web/bridge", async () => (await import("../../web/test-support/sql-host-standin")).standinBridge);
vi.mock("../../web/credentials", () => ({ getCredential: async () => null }));

const MESSAGES = 2_000;
const PARTS = 1_000;
const TARGET_PARTS_PER_SECOND = 200;

/**
 * Sends `parts` text chunks at `perSecond`, then usage and the end marker. It runs in a process
 * of its own so that the session's work cannot hold back its clock.
 */
function startPacedServer(parts: number, perSecond: number): Promise<{ url: string; close: () => void }> {
  const source = `
    const { createServer } = require("node:http");
    const server = createServer((request, response) => {
      request.resume();
      request.on("end", () => {
        response.writeHead(200, { "content-type": "text/event-stream" });
        const chunk = (body) => response.write("data: " + JSON.stringify({ id: "c", created: 1, model: "m", ...body }) + "\\n\\n");
        const start = Date.now();
        let sent = 0;
        const timer = setInterval(() => {
          const due = Math.min(${parts}, Math.floor(((Date.now() - start) * ${perSecond}) / 1000));
          for (; sent < due; sent += 1) chunk({ choices: [{ index: 0, delta: { content: "word" + sent + " " }, finish_reason: null }] });
          if (sent < ${parts}) return;
          clearInterval(timer);
          chunk({ choices: [{ index: 0, delta: {}, finish_reason: "stop" }] });
          chunk({ choices: [], usage: { prompt_tokens: 1, completion_tokens: ${parts} } });
          response.end("data: [DONE]\\n\\n");
        }, 1);
      });
    });
    server.listen(0, "127.0.0.1", () => console.log(server.address().port));
  `;
  const child = spawn(process.execPath, ["-e", source], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve) => {
    child.stdout.once("data", (port: Buffer) =>
      resolve({ url: `http://127.0.0.1:${String(port).trim()}`, close: () => child.kill() }),
    );
  });
}

async function timeEach(runs: number, run: () => unknown): Promise<number> {
  const start = performance.now();
  for (let i = 0; i < runs; i += 1) await run();
  return (performance.now() - start) / runs;
}

it("streams a long reply into a large chat", async () => {
  const host = new SqlHostStandin();
  useSqlHostStandin(host);
  setActivePinia(createPinia());
  const data = await import("../../web/data/database");
  const { createChatSession } = await import("../../web/chat/chat-session");
  const { assemblePrompt, defaultTemplate } = await import("../../web/chat/prompt");
  const server = await startModelServer();

  const user = await data.characterRepository.create({ name: "Ann", definition: "The user.", tagline: "", greetings: [] });
  const ai = await data.characterRepository.create({ name: "Cy", definition: "A pilot who trusts {{user}}.", tagline: "", greetings: [] });
  const line = "The engine coughed twice before it caught, and the hangar filled with the smell of hot oil. ".repeat(5);
  const messages = Array.from({ length: MESSAGES }, (_, i) => ({
    id: `message-${i}`,
    characterId: i % 2 === 0 ? user : ai,
    content: `${i}: ${line}`,
    reasoning: "",
    activeIndex: 0,
    alternatives: [],
  }));
  const chatId = await data.chatRepository.create({
    name: "Bench",
    userCharacter: user,
    characters: [user, ai],
    lore: [],
    instruction: null,
    createDate: Date.now(),
    messages,
  });
  const presetId = await createLocalPreset({ data, server });
  const session = await createChatSession(chatId, presetId);
  const chatBytes = JSON.stringify(session.chat.messages).length;

  const characters = Object.values(session.characterMap).sort((a, b) => (a.id < b.id ? -1 : 1));
  const promptMs = await timeEach(20, () =>
    assemblePrompt({
      characters,
      characterMap: session.characterMap,
      userName: "Ann",
      lorebooks: [],
      loreRefs: [],
      instruction: null,
      messages: session.chat.messages,
      summariesEnabled: false,
      template: defaultTemplate.template,
    }),
  );
  const saveMs = await timeEach(50, () => data.chatRepository.update(chatId, session.chat));

  server.script({ text: Array.from({ length: PARTS }, (_, i) => `word${i} `) });
  const start = performance.now();
  await session.processMessage("Go on.");
  const loopMs = performance.now() - start;
  const perPartMs = loopMs / PARTS;

  // The same reply from a server that sends 200 parts per second: the loop keeps up when it ends
  // soon after the last part was sent.
  const paced = await startPacedServer(PARTS, TARGET_PARTS_PER_SECOND);
  const pacedPresetId = await data.generationPresetRepository.create({
    name: "Paced",
    generationProvider: "openai-compatible",
    generationServer: paced.url,
    generationModel: "test-model",
  });
  const pacedSession = await createChatSession(chatId, pacedPresetId);
  let writes = 0;
  const countWrites = host.invoke.bind(host);
  host.invoke = (command, args) => {
    if (command === "plugin:sql|execute") writes += 1;
    return countWrites(command, args);
  };
  const pacedStart = performance.now();
  await pacedSession.processMessage("");
  const pacedMs = performance.now() - pacedStart;
  const sendingMs = (PARTS * 1000) / TARGET_PARTS_PER_SECOND;

  const figures = [
    `chat: ${MESSAGES} messages, ${(chatBytes / 1e6).toFixed(2)} MB of message JSON; reply: ${PARTS} text parts`,
    `prompt assembly: ${promptMs.toFixed(1)} ms per prompt (aim: under 50 ms)`,
    `save (validate and write the whole chat): ${saveMs.toFixed(2)} ms per save`,
    `whole loop, parts as fast as the server can send them: ${loopMs.toFixed(0)} ms, ${perPartMs.toFixed(2)} ms per part, ${(1000 / perPartMs).toFixed(0)} parts per second`,
    `whole loop, server sending ${TARGET_PARTS_PER_SECOND} parts per second: ${pacedMs.toFixed(0)} ms for ${sendingMs.toFixed(0)} ms of sending (${(pacedMs - sendingMs).toFixed(0)} ms behind at the end), ${writes} saves`,
  ];
  console.log(`\n${figures.join("\n")}\n`);

  await session.dispose();
  await pacedSession.dispose();
  paced.close();
  await server.close();
  host.dispose();
});
