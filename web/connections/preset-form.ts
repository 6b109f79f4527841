import { generationPresetsInsertSchema } from "../data/record-schemas";
import type { Repository } from "../data/repository";
import type { GenerationPreset, NewGenerationPreset } from "../data/schema";
import { serviceHosts } from "../service-hosts";
import { createChatModel } from "./chat-model";
import { formConnection, type ResolvedConnection } from "./connection";
import { canListModels, listModels, type ModelInfo } from "./models";
import {
  credentialKeyStore,
  isEmptyKey,
  noticeUnreadableKeys,
  readPresetKey,
  saveNewPresetKey,
  savePresetKey,
  type PresetKeyStore,
} from "./preset-keys";
import { connectionTestOutcome, readProviderOptions, sendConnectionTest, type ConnectionTestOutcome } from "./requests";

/** The editor's working copy: a stored record on the edit route, the start values on the create route. */
export type PresetForm = NewGenerationPreset;

export type PresetRepository = Repository<GenerationPreset, NewGenerationPreset>;

export type Provider = "openai-compatible" | "hub";

export function newPresetForm(): PresetForm {
  return {
    name: "",
    generationProvider: "openai-compatible",
    generationServer: "",
    generationModel: "",
    generationKey: "",
    providerOptions: "",
    reasoning: null,
  };
}

/**
 * Whether the editor could read the preset's stored key. Where it could not, an empty key field
 * says nothing about that key, so saving must leave it as it is.
 */
export type StoredKeyState = "read" | "unreadable";

export interface LoadedPresetForm {
  form: PresetForm;
  storedKey: StoredKeyState;
}

/** The stored record with its key read back into the form, so the key field shows it. */
export async function loadPresetForm(
  id: string,
  repository: PresetRepository,
  keys: PresetKeyStore = credentialKeyStore,
): Promise<LoadedPresetForm> {
  const record = await repository.get(id);
  let storedKey: StoredKeyState = "read";
  const generationKey = await readPresetKey(record, keys, (error) => {
    storedKey = "unreadable";
    noticeUnreadableKeys(error);
  });
  return { form: { ...record, generationKey }, storedKey };
}

export function startsWithAdvancedOpen(form: PresetForm): boolean {
  return typeof form.providerOptions === "string" && form.providerOptions !== "";
}

/** Any JSON value passes, not only objects; an empty text counts as no options. */
export function isProviderOptionsText(text: string): boolean {
  if (text === "") return true;
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** A cleared number field stores null; fractions are kept in every field. */
export function readNumberField(text: string): number | null {
  return text === "" ? null : Number.parseFloat(text);
}

export function hubOptionLabel(signedIn: boolean): string {
  return signedIn ? "Calvora Cloud" : "Calvora Cloud (login required)";
}

/** Switches the provider; the model and every other field stay as they are. */
export function changeProvider(form: PresetForm, provider: Provider): void {
  form.generationProvider = provider;
  if (provider === "hub") {
    // Shown only: the hosted provider's requests always go to the generation host of this run.
    form.generationServer = serviceHosts().generation;
    form.generationKey = "";
  } else {
    form.generationServer = "";
  }
}

// The editor resolves with the key typed into the form, not the stored one.
function connectForm(form: PresetForm): Promise<ResolvedConnection> {
  return formConnection({ ...form, generationKey: form.generationKey ?? null });
}

export interface ModelListState {
  models: ModelInfo[];
  loading: boolean;
}

export interface FetchModelsOptions {
  /** Told of failures for the hosted provider only; other servers fail silently. */
  onHubError: (message: string) => void;
  connect?: (form: PresetForm) => Promise<ResolvedConnection>;
}

/**
 * Refills the model list from the form's server. Runs may overlap: each empties the list when it
 * starts and writes its own result when its reply comes, so the run that finishes last wins.
 */
export async function fetchModels(state: ModelListState, form: PresetForm, options: FetchModelsOptions): Promise<void> {
  state.models = [];
  try {
    const connection = await (options.connect ?? connectForm)(form);
    if (!canListModels(connection.baseURL)) return;
    state.loading = true;
    state.models = await listModels(connection);
  } catch (error) {
    if (form.generationProvider === "hub") {
      const message = error instanceof Error ? error.message : "";
      options.onHubError(message === "" ? "Failed to fetch Hub models" : message);
    }
  } finally {
    state.loading = false;
  }
}

/** One short request from the form as it stands, saved or not. */
export async function testConnection(
  form: PresetForm,
  connect: (form: PresetForm) => Promise<ResolvedConnection> = connectForm,
): Promise<ConnectionTestOutcome> {
  try {
    const connection = await connect(form);
    const reasoning = form.reasoning ?? undefined;
    const providerOptions = readProviderOptions(form.providerOptions);
    const model = createChatModel(connection, reasoning, form.generationModel);
    await sendConnectionTest({ model, reasoning, providerOptions });
    return connectionTestOutcome();
  } catch (error) {
    return connectionTestOutcome(error);
  }
}

/**
 * Writes the form as a record and its key to the credential store; the record's key column is
 * always left empty so that no key sits in the database or a data export. Both are written or, as
 * far as the stores allow, neither: a Save repeated after a failure must not leave a second record,
 * and a key kept only in an older record's column must not be dropped. An empty key field removes
 * the stored key, unless that key could not be read when the editor opened: then the field never
 * showed it, and the credential store is left alone. Answers the record's id.
 */
export async function savePreset(
  form: PresetForm,
  routeId: string | undefined,
  repository: PresetRepository,
  keys: PresetKeyStore = credentialKeyStore,
  storedKey: StoredKeyState = "read",
): Promise<string> {
  const record = { ...form, generationKey: null };
  if (routeId !== undefined) {
    // Checked before the key is touched, so a refused form leaves the stored key as it was.
    generationPresetsInsertSchema.parse(record);
    if (storedKey === "unreadable" && isEmptyKey(form.generationKey)) {
      await repository.update(routeId, record);
      return routeId;
    }
    const previousKey = await keys.get(routeId);
    await savePresetKey(routeId, form.generationKey, keys);
    try {
      await repository.update(routeId, record);
    } catch (error) {
      await savePresetKey(routeId, previousKey, keys);
      throw error;
    }
    return routeId;
  }
  const id = await repository.create(record);
  try {
    await saveNewPresetKey(id, form.generationKey, keys);
  } catch (error) {
    await repository.delete(id);
    throw error;
  }
  return id;
}
