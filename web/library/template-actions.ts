import type { Database } from "../data/query-builder";
import type { Repository } from "../data/repository";
import { templates, type NewTemplate, type Template } from "../data/schema";
import { validateTemplate } from "./template-preview";

export type TemplateRepository = Repository<Template, NewTemplate>;

export interface TemplateDataAccess {
  database: Database;
  repository: TemplateRepository;
}

export interface TemplateSettings {
  template: string | undefined;
}

/** Every template in the database's own order. */
export function readTemplates(database: Database): Promise<Template[]> {
  return database.select().from(templates);
}

/** The identifier of the active template, only when it names a loaded one. */
export function activeTemplateId(list: readonly Template[], setting: string | undefined): string | undefined {
  if (setting === undefined || setting === "") return undefined;
  return list.some((template) => template.id === setting) ? setting : undefined;
}

/** When the active template goes, the first remaining one takes its place, or none is active. */
export async function deleteTemplate(id: string, data: TemplateDataAccess, settings: TemplateSettings): Promise<void> {
  await data.repository.delete(id);
  if (settings.template === id) {
    const remaining = await readTemplates(data.database);
    settings.template = remaining[0]?.id;
  }
}

/** A copy under a new identifier; it does not become active. */
export async function duplicateTemplate(id: string, repository: TemplateRepository): Promise<string> {
  const { id: _id, lastUpdate: _lastUpdate, ...source } = await repository.get(id);
  return repository.create({ ...source, name: `${source.name} (copy)` });
}

export type TemplateForm = Pick<Template, "name" | "systemPrompt" | "template">;

export function newTemplateForm(): TemplateForm {
  return { name: "", systemPrompt: "", template: "" };
}

/** Checks the Liquid first, then writes the whole form back to `id`, or creates a new template without one. */
export async function saveTemplate(form: NewTemplate, id: string | undefined, repository: TemplateRepository): Promise<void> {
  validateTemplate(form.template);
  if (id === undefined) {
    await repository.create(form);
  } else {
    await repository.update(id, form);
  }
}
