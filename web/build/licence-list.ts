import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import type { Plugin } from "vite";

export type LicenceAuthor = string | { name?: string; email?: string; url?: string };

export interface LicenceEntry {
  name: string;
  version: string;
  author?: LicenceAuthor;
  repository: string;
  source: string;
  license: string;
  licenseText: string | null;
}

type Json = Record<string, unknown>;

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const record = (value: unknown): Json | undefined =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : undefined;
const compare = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function authorOf(value: unknown): LicenceAuthor | undefined {
  if (typeof value === "string") return value;
  const fields = record(value);
  if (!fields) return undefined;
  const author: { name?: string; email?: string; url?: string } = {};
  for (const key of ["name", "email", "url"] as const) {
    const field = text(fields[key]);
    if (field !== undefined) author[key] = field;
  }
  return Object.keys(author).length > 0 ? author : undefined;
}

// Older manifests give `license` as { type } or a `licenses` array of them; the array means "any of".
function licenceOf(manifest: Json): string {
  const single = text(manifest.license) ?? text(record(manifest.license)?.type);
  if (single !== undefined) return single;
  if (!Array.isArray(manifest.licenses)) return "";
  const types = manifest.licenses
    .map((item) => text(item) ?? text(record(item)?.type))
    .filter((type): type is string => type !== undefined && type !== "");
  if (types.length === 1) return types[0];
  return types.map((type) => (/\s/.test(type.trim()) ? `(${type})` : type)).join(" OR ");
}

export function licenceEntry(manifest: unknown, licenseText: string | null, source: string): LicenceEntry {
  const fields = record(manifest) ?? {};
  const author = authorOf(fields.author);
  return {
    name: text(fields.name) ?? "",
    version: text(fields.version) ?? "",
    ...(author === undefined ? {} : { author }),
    repository: text(fields.repository) ?? text(record(fields.repository)?.url) ?? "",
    source,
    license: licenceOf(fields),
    licenseText,
  };
}

const LICENCE_FILE = /^(licen[cs]e|copying)(\.[^.]+)?$/i;

// LICENSE/LICENCE before COPYING, then the bare name before one with an extension.
export function findLicenceFile(directory: string): string | null {
  const rank = (name: string) => (/^copying/i.test(name) ? 2 : 0) + (name.includes(".") ? 1 : 0);
  const found = readdirSync(directory)
    .filter((name) => LICENCE_FILE.test(name) && statSync(join(directory, name)).isFile())
    .sort((a, b) => rank(a) - rank(b) || compare(a, b));
  return found.length > 0 ? join(directory, found[0]) : null;
}

// A module id may carry a "\0" marker or a query; the package is the folder after the last node_modules.
export function packageDirectoryOf(moduleId: string): string | null {
  const match = /^\0?(.*[\\/]node_modules[\\/](?:@[^\\/?]+[\\/])?[^\\/?]+)/.exec(moduleId);
  return match ? match[1] : null;
}

function sourceOf(root: string, directory: string, lockPackages: Json): string {
  const key = relative(root, directory).split(sep).join("/");
  return text(record(lockPackages[key])?.resolved) ?? "npm";
}

export interface LicenceListOptions {
  // Packages that reach the page outside the module graph, e.g. styles compiled in by Tailwind.
  alsoShipped?: string[];
}

export function licenceList(options: LicenceListOptions = {}): Plugin {
  let root = "";
  return {
    name: "calvora-licence-list",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_output, bundle) {
      const bundled = new Set(
        Object.values(bundle).flatMap((file) => (file.type === "chunk" ? Object.keys(file.modules) : [])),
      );
      // Rollup leaves out an entry module that only re-exports (vue's re-exports @vue/*), yet the page
      // still takes that package's code through it; one that leads nowhere bundled was shaken off.
      const reexportsBundled = (id: string) => this.getModuleInfo(id)?.importedIds.some((next) => bundled.has(next)) ?? false;
      const directories = new Set<string>();
      for (const id of bundled) {
        const info = this.getModuleInfo(id);
        const facades = [...(info?.importedIds ?? []), ...(info?.dynamicallyImportedIds ?? [])].filter(
          (next) => !bundled.has(next) && reexportsBundled(next),
        );
        for (const used of [id, ...facades]) {
          const directory = packageDirectoryOf(used);
          if (directory) directories.add(directory);
        }
      }
      for (const name of options.alsoShipped ?? []) directories.add(join(root, "node_modules", name));

      const lockPath = join(root, "package-lock.json");
      const lockPackages = existsSync(lockPath) ? (record(JSON.parse(readFileSync(lockPath, "utf8")).packages) ?? {}) : {};
      const entries = [...directories].map((directory) => {
        const manifest = JSON.parse(readFileSync(join(directory, "package.json"), "utf8"));
        const licenceFile = findLicenceFile(directory);
        const licenceText = licenceFile ? readFileSync(licenceFile, "utf8") : null;
        const entry = licenceEntry(manifest, licenceText, sourceOf(root, directory, lockPackages));
        if (entry.license === "") this.warn(`${entry.name} declares no licence`);
        return entry;
      });
      entries.sort((a, b) => compare(a.name, b.name) || compare(a.version, b.version));

      this.emitFile({ type: "asset", fileName: "oss-licenses.json", source: JSON.stringify(entries) });
    },
  };
}
