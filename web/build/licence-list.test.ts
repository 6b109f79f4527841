import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { build, type Rollup } from "vite";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { findLicenceFile, licenceEntry, licenceList, packageDirectoryOf } from "./licence-list";

let folder: string;

beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "licence-list-"));
});

afterEach(() => {
  rmSync(folder, { recursive: true, force: true });
});

function writeFiles(files: Record<string, string>) {
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, path)), { recursive: true });
    writeFileSync(join(folder, path), content);
  }
}

describe("licenceEntry", () => {
  it.each([
    ["a plain licence", { license: "MIT" }, "MIT"],
    ["an expression kept as written", { license: "(MIT OR Apache-2.0)" }, "(MIT OR Apache-2.0)"],
    ["the old object form", { license: { type: "ISC", url: "x" } }, "ISC"],
    ["the old list as alternatives", { licenses: [{ type: "MIT" }, { type: "Apache-2.0" }] }, "MIT OR Apache-2.0"],
    ["a one-item old list", { licenses: [{ type: "BSD-3-Clause" }] }, "BSD-3-Clause"],
    ["compound items in the old list", { licenses: ["MIT AND CC0-1.0", { type: "ISC" }] }, "(MIT AND CC0-1.0) OR ISC"],
    ["no licence at all", {}, ""],
  ])("reads %s", (_case, manifest, license) => {
    expect(licenceEntry({ name: "p", version: "1.0.0", ...manifest }, null, "npm").license).toBe(license);
  });

  it("normalises author and repository and keeps the given text and source", () => {
    const entry = licenceEntry(
      {
        name: "@scope/pkg",
        version: "2.1.0",
        author: { name: "Ann", email: "ann@example.org", url: "https://ann.example.org", extra: 1 },
        repository: { type: "git", url: "git+https://example.org/pkg.git", directory: "packages/pkg" },
        license: "MIT",
      },
      "Permission is hereby granted",
      "https://registry.example.org/pkg.tgz",
    );
    expect(entry).toStrictEqual({
      name: "@scope/pkg",
      version: "2.1.0",
      author: { name: "Ann", email: "ann@example.org", url: "https://ann.example.org" },
      repository: "git+https://example.org/pkg.git",
      source: "https://registry.example.org/pkg.tgz",
      license: "MIT",
      licenseText: "Permission is hereby granted",
    });
  });

  it.each([
    ["a text author and repository", { author: "Bo <bo@example.org>", repository: "github:bo/p" }, "Bo <bo@example.org>", "github:bo/p"],
    ["neither given", {}, undefined, ""],
    ["an author object with nothing usable", { author: { nick: "b" } }, undefined, ""],
  ])("handles %s", (_case, manifest, author, repository) => {
    const entry = licenceEntry({ name: "p", version: "1", license: "MIT", ...manifest }, null, "npm");
    expect(entry.author).toStrictEqual(author);
    expect("author" in entry).toBe(author !== undefined);
    expect(entry.repository).toBe(repository);
  });
});

describe("findLicenceFile", () => {
  it.each([
    ["LICENSE", ["LICENSE", "README.md"], "LICENSE"],
    ["British spelling with an extension", ["licence.txt", "index.js"], "licence.txt"],
    ["COPYING in any case", ["Copying.md"], "Copying.md"],
    ["LICENSE over COPYING", ["COPYING", "LICENSE.md"], "LICENSE.md"],
    ["the bare name over one with an extension", ["LICENSE.txt", "LICENSE"], "LICENSE"],
    ["no licence file", ["README.md", "LICENSES.md", "license-checker.js", "LICENSE.md.bak"], null],
  ])("finds %s", (_case, names, expected) => {
    writeFiles(Object.fromEntries(names.map((name) => [name, "text"])));
    expect(findLicenceFile(folder)).toBe(expected === null ? null : join(folder, expected));
  });

  it("ignores a folder named like a licence", () => {
    mkdirSync(join(folder, "license"));
    expect(findLicenceFile(folder)).toBeNull();
  });
});

describe("packageDirectoryOf", () => {
  it.each([
    ["/w/node_modules/vue/dist/vue.js", "/w/node_modules/vue"],
    ["/w/node_modules/@vue/shared/dist/shared.js", "/w/node_modules/@vue/shared"],
    ["/w/node_modules/a/node_modules/b/index.js", "/w/node_modules/a/node_modules/b"],
    ["\0/w/node_modules/cjs/index.js?commonjs-proxy", "/w/node_modules/cjs"],
    ["/w/App.vue?vue&type=script&setup=true&lang.ts", null],
    ["\0vite/preload-helper.js", null],
  ])("maps %j", (id, expected) => {
    expect(packageDirectoryOf(id)).toBe(expected);
  });
});

describe("licenceList plugin", () => {
  it("lists the packages whose code is bundled, re-exporting entries and the named extras, sorted by name", async () => {
    writeFiles({
      "index.html": '<script type="module" src="./main.js"></script>',
      "main.js": 'import { zeta } from "zeta"; import { alpha } from "@s/alpha"; import { dropped } from "shaken"; import { inner } from "facade"; console.log(zeta(), alpha(), inner);',
      "node_modules/zeta/package.json": JSON.stringify({ name: "zeta", version: "1.0.0", license: "MIT", main: "index.js" }),
      "node_modules/zeta/index.js": "export const zeta = () => 'z';",
      "node_modules/zeta/LICENSE": "zeta licence",
      "node_modules/@s/alpha/package.json": JSON.stringify({ name: "@s/alpha", version: "0.1.0", licenses: [{ type: "MIT" }, { type: "GPL-2.0" }], main: "index.js" }),
      "node_modules/@s/alpha/index.js": "export const alpha = () => 'a';",
      "node_modules/shaken/package.json": JSON.stringify({ name: "shaken", version: "1.0.0", license: "MIT", main: "index.js" }),
      "node_modules/shaken/index.js": "export const dropped = 1;",
      "node_modules/facade/package.json": JSON.stringify({ name: "facade", version: "3.0.0", license: "MIT", main: "index.js" }),
      "node_modules/facade/index.js": 'export * from "inner";',
      "node_modules/inner/package.json": JSON.stringify({ name: "inner", version: "3.0.0", license: "MIT", main: "index.js" }),
      "node_modules/inner/index.js": "export const inner = 'i';",
      "node_modules/unused/package.json": JSON.stringify({ name: "unused", version: "1.0.0", license: "MIT" }),
      "node_modules/styles/package.json": JSON.stringify({ name: "styles", version: "4.0.0", license: "ISC" }),
      "package-lock.json": JSON.stringify({ packages: { "node_modules/zeta": { resolved: "https://registry.example.org/zeta-1.0.0.tgz" } } }),
    });

    const output = (await build({
      root: folder,
      configFile: false,
      logLevel: "silent",
      build: { write: false },
      plugins: [licenceList({ alsoShipped: ["styles"] })],
    })) as Rollup.RollupOutput;

    const asset = output.output.find((file) => file.fileName === "oss-licenses.json");
    expect(asset?.type).toBe("asset");
    const list = JSON.parse(String((asset as Rollup.OutputAsset).source));
    expect(list).toStrictEqual([
      { name: "@s/alpha", version: "0.1.0", repository: "", source: "npm", license: "MIT OR GPL-2.0", licenseText: null },
      { name: "facade", version: "3.0.0", repository: "", source: "npm", license: "MIT", licenseText: null },
      { name: "inner", version: "3.0.0", repository: "", source: "npm", license: "MIT", licenseText: null },
      { name: "styles", version: "4.0.0", repository: "", source: "npm", license: "ISC", licenseText: null },
      {
        name: "zeta",
        version: "1.0.0",
        repository: "",
        source: "https://registry.example.org/zeta-1.0.0.tgz",
        license: "MIT",
        licenseText: "zeta licence",
      },
    ]);
  });
});
