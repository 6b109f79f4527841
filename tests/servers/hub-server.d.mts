import type { ModelServer, RecordedRequest } from "./model-server.mjs";

export type HubRoute =
  | "sign-in"
  | "get-session"
  | "sign-out"
  | "account"
  | "usage"
  | "connect"
  | "revoke"
  | "feedback"
  | "character"
  | "lore";

export interface HubUser {
  username: string;
  password: string;
  name: string;
  email: string;
  emailVerified: boolean;
  createdAt: string;
  tier: string;
}

export interface HubScriptedReply {
  status?: number;
  body?: string | object | Uint8Array | null;
  headers?: Record<string, string>;
  /** Closes the connection without an answer. */
  drop?: boolean;
}

export interface HubServer {
  url: string;
  generationUrl: string;
  generation: ModelServer;
  requests: RecordedRequest[];
  feedback: unknown[];
  characters: Map<string, Uint8Array | string | object>;
  lore: Map<string, string | object>;
  keys: Map<string, string>;
  sessions: Map<string, string>;
  user: HubUser;
  usagePercent: number;
  requestsOf(route: HubRoute): RecordedRequest[];
  script(route: HubRoute, ...replies: HubScriptedReply[]): void;
  close(): Promise<void>;
}

export const PAGE_ORIGIN: string;
export const DEFAULT_USER: HubUser;
export function startHubServer(options?: { user?: HubUser; allowedOrigins?: string[] }): Promise<HubServer>;
