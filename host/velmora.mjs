// Loads the add-on into Node through the stand-in host module and returns what it registered:
// { vl4_init, vl4_get_version, vl4_render }.
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo_root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The build this checkout makes by default; the environment may point elsewhere.
export function default_paths(env = process.env) {
    const build = join(repo_root, 'build', 'dev');
    return {
        module: resolve(env.VELMORA_HOST_MODULE || join(build, 'host', 'velmora_host.node')),
        addon: resolve(env.VELMORA_ADDON || join(build, 'addon', 'Velmora4.uxpaddon')),
    };
}

const require = createRequire(import.meta.url);

export function load_host(module_path = default_paths().module) {
    const path = resolve(module_path);
    if (!existsSync(path)) throw new Error(`host module not found: ${path}`);
    return require(path);
}

export function load_addon(paths = {}) {
    const { module, addon } = { ...default_paths(), ...paths };
    const path = resolve(addon);
    if (!existsSync(path)) throw new Error(`add-on not found: ${path}`);
    return load_host(module).load(path);
}
