type RecordSchemas = typeof import("./record-schemas");

/**
 * One record schema, loaded with the validation library at its first use: reading the library, as
 * every start does, needs neither.
 */
export function lazyRecordSchema<TName extends keyof RecordSchemas>(name: TName): () => Promise<RecordSchemas[TName]> {
  return async () => (await import("./record-schemas"))[name];
}
