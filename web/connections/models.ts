import type { ResolvedConnection } from "./connection";

export interface ModelInfo {
  id: string;
  name: string;
}

/** Whether a base URL can be asked for models at all: any absolute URL, whatever its scheme. */
export function canListModels(baseURL: string): boolean {
  return URL.canParse(baseURL.trim());
}

/** The server's model list, in the server's order. The base URL is used as stored, untrimmed. */
export async function listModels(connection: ResolvedConnection): Promise<ModelInfo[]> {
  const response = await fetch(`${connection.baseURL}/models`, {
    headers: {
      "Content-Type": "application/json",
      Authorization: connection.apiKey ? `Bearer ${connection.apiKey}` : "",
    },
  });
  if (!response.ok) {
    throw new Error(`Failed to fetch models: ${response.status} ${response.statusText}`);
  }
  const reply: unknown = await response.json();
  const data = (reply as { data?: unknown } | null)?.data;
  if (!Array.isArray(data)) {
    throw new Error("Invalid response format: expected data.data to be an array");
  }
  return data.map((entry: { id: string; name?: unknown }) => ({
    id: entry.id,
    name: typeof entry.name === "string" && entry.name !== "" ? entry.name : entry.id,
  }));
}
